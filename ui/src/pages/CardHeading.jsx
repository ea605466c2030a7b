import { memo } from 'react';

/** A card's title with the button that shows or hides the card's form. */
function CardHeading({ id, title, buttonTitle, buttonText, onToggle, className = '' }) {
  return (
    <div className={`d-flex align-items-center justify-content-between ${className}`.trim()}>
      <h2 id={id} className="card-heading">{title}</h2>
      <button type="button" className="btn btn-sm btn-outline-secondary py-0" title={buttonTitle} onClick={onToggle}>
        {buttonText}
      </button>
    </div>
  );
}

export default memo(CardHeading);
