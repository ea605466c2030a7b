import { Trans } from 'react-i18next';

const ELEMENTS = { strong: <strong />, code: <code /> };

/** A translated text whose <strong> and <code> tags become bold and code elements. */
export default function RichText({ i18nKey }) {
  return <Trans i18nKey={i18nKey} components={ELEMENTS} />;
}
