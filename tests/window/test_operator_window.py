"""The operator window as the operator sees it, in the real window (WebKitGTK, 475×800)
under Xvfb and the C locale, with a connector ticking on a socat pty and a hub client
standing in for the competition software: the active language flag, the rider card's
three tiles level in French, English and Dutch, the line mapping dialog's and the
calculator's placeholders whole, and the running-time badge back to "—" after
Disconnect. Leaves the rider card, the mapping dialog and the calculator in each
language, and the window scrolled to its end with the rider card whole, in
build/screenshots (operator-<part>-<language>.png)."""
import os
import re
import time
import unittest

from panel_window import PanelWindow
from harness import build_dir

BUILD = build_dir()
SCREENSHOTS = os.path.join(BUILD, "screenshots")
C_LOCALE = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": ""}

LANGUAGES = [("fr", "Français", "Cavalier en piste"), ("en", "English", "Current Rider"),
             ("nl", "Nederlands", "Ruiter op de baan")]

ACTIVE_FLAGS = """[...document.querySelectorAll('[role=group][aria-label="Language switcher"] button')]
    .filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.getAttribute('aria-label'))"""

# The rider card, the page's last part, with the room below it, once the page is scrolled
# to its end; a part of a pixel may stay out, as the scroll range is whole pixels.
SCROLLED_END = """(() => {
    window.scrollTo(0, document.documentElement.scrollHeight);
    const card = document.querySelector('[aria-labelledby=rider-card-title]');
    const box = card.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom + parseFloat(getComputedStyle(card).marginBottom),
             bar: document.querySelector('nav').getBoundingClientRect().bottom, height: window.innerHeight,
             atEnd: window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1 };
})()"""

TILE_TOPS = """['rider-time', 'rider-countdown', 'rider-faults']
    .map((id) => document.querySelector(`[data-testid=${id}]`)?.getBoundingClientRect().top ?? null)"""

# Each input's placeholder as drawn: the width of its text in the placeholder's font, and
# the room inside the input. WebKit's getComputedStyle has no style of its own for
# "::placeholder", so its size is read from the page's own rules for it.
PLACEHOLDERS = """((selector) => {
  const rootSize = parseFloat(getComputedStyle(document.documentElement).fontSize);
  const placeholderSize = (input, box) => {
    let size = parseFloat(box.fontSize);
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!rule.selectorText || !rule.style?.fontSize) continue;
        for (const part of rule.selectorText.split(',')) {
          const target = part.trim().match(/^(.*)::placeholder$/)?.[1];
          if (!target || !input.matches(target)) continue;
          const value = rule.style.fontSize;
          const unit = value.endsWith('rem') ? rootSize : value.endsWith('em') ? parseFloat(box.fontSize) : 1;
          size = parseFloat(value) * unit;
        }
      }
    }
    return size;
  };
  const context = document.createElement('canvas').getContext('2d');
  return [...document.querySelectorAll(selector)].map((input) => {
    const box = getComputedStyle(input);
    context.font = `${box.fontStyle} ${box.fontWeight} ${placeholderSize(input, box)}px ${box.fontFamily}`;
    return {
      text: input.placeholder,
      width: context.measureText(input.placeholder).width,
      room: input.clientWidth - parseFloat(box.paddingLeft) - parseFloat(box.paddingRight),
    };
  });
})"""


class OperatorWindow(unittest.TestCase):
    def start(self):
        window = PanelWindow(BUILD, env=C_LOCALE)
        self.addCleanup(window.close)
        self.assertTrue(window.hub_open(), "the page's hub socket did not open")
        return window

    def shot(self, w, name):
        # Two frames' time for the last change to reach the screen; the checks do not wait on it.
        time.sleep(0.3)
        os.makedirs(SCREENSHOTS, exist_ok=True)
        w.screenshot(os.path.join(SCREENSHOTS, f"operator-{name}.png"))

    def click(self, w, selector, index=0):
        self.assertTrue(w.wait_for(lambda: w.eval(f"""(() => {{
            const b = document.querySelectorAll({selector!r})[{index}];
            if (!b) return false;
            b.click();
            return true; }})()""")), f"nothing to click at {selector}")

    def assert_placeholders_whole(self, w, selector, where):
        found = w.eval_json(f"{PLACEHOLDERS}({selector!r})")
        self.assertTrue(found, f"no inputs in {where}")
        for p in found:
            self.assertLessEqual(p["width"], p["room"], f"{where}: {p['text']!r} is cut")

    def test_layout_in_three_languages_under_the_c_locale(self):
        w = self.start()
        # Nothing stored and the C locale: English, and its flag marked.
        self.assertEqual(w.eval_json(ACTIVE_FLAGS), ["English"])
        hub = w.hub_client()
        hub.send({"type": "output", "payload": {"id": 31, "startNo": 12, "rider": "Anna Peeters",
                                                "horse": "Bolt van de Kouter", "rank": 999, "faults": 4,
                                                "running": False, "countDown": True, "countDownValue": -45}})
        self.assertTrue(w.wait_for(lambda: w.eval(
            "document.querySelector('[data-testid=rider-name]')?.textContent") == "Anna Peeters"))

        for code, name, heading in LANGUAGES:
            with self.subTest(language=code):
                self.click(w, f'[aria-label="{name}"]')
                self.assertTrue(w.wait_for(lambda: w.eval("document.getElementById('rider-card-title')?.textContent")
                                           == heading), f"no {code} texts")
                self.assertEqual(w.eval_json(ACTIVE_FLAGS), [name])

                w.eval("document.getElementById('rider-card-title').scrollIntoView({ block: 'center' })")
                tops = w.eval_json(TILE_TOPS)
                self.assertEqual(len(set(round(t) for t in tops)), 1, f"tile values not level: {tops}")
                self.shot(w, f"rider-{code}")

                self.assertTrue(w.wait_for(lambda: w.eval_json(SCROLLED_END)["atEnd"]), "cannot scroll to the end")
                end = w.eval_json(SCROLLED_END)
                self.assertTrue(end["top"] >= end["bar"] and end["bottom"] <= end["height"] + 1,
                                f"the rider card out of reach at the end: {end}")
                self.shot(w, f"scrolled-end-{code}")
                # A long port name (the pseudo-terminal's) must not push the page sideways.
                self.assertLessEqual(w.eval_json("document.documentElement.scrollWidth"),
                                     w.eval_json("document.documentElement.clientWidth"), "the page is wider than the window")

                # A row added to the default mapping shows both placeholders.
                self.click(w, ".nav-btn", 0)
                self.click(w, "[role=dialog] .modal-footer button", 0)
                headers = w.eval_json("[...document.querySelectorAll('[role=dialog] th')]"
                                      ".map((th) => th.getBoundingClientRect().width)")
                self.assertAlmostEqual(headers[0], headers[1], delta=1, msg=f"text columns {headers}")
                self.assert_placeholders_whole(w, "[role=dialog] tbody tr:last-child input", "mapping dialog")
                self.shot(w, f"mapping-{code}")
                self.click(w, "[role=dialog] .btn-close")

                self.click(w, ".nav-btn", 1)
                self.assertTrue(w.wait_for(lambda: w.eval("!!document.getElementById('calc-start')")))
                self.assert_placeholders_whole(w, "#calc-start, #calc-finish", "calculator")
                # Start empty (0) and Finish 4 ms before it: no "-0.00".
                w.eval("""(() => {
                    const input = document.getElementById('calc-finish');
                    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '-4');
                    input.dispatchEvent(new Event('input', { bubbles: true }));
                    document.querySelector('[role=dialog] .card .btn-primary').click(); })()""")
                self.assertTrue(w.wait_for(lambda: w.eval(
                    "document.querySelector('[data-testid=calc-delta]')?.textContent") == "Δ = 0.00 s"))
                self.shot(w, f"calculator-{code}")
                self.click(w, "[role=dialog] .modal-header .btn-light")
                self.assertTrue(w.wait_for(lambda: w.eval("!document.querySelector('[role=dialog]')")))

    def test_running_time_badge_reads_dash_after_disconnect(self):
        w = self.start()
        badge = "document.querySelector('[data-testid=rt-badge]')?.textContent"
        self.assertTrue(w.wait_for(lambda: re.fullmatch(r"\d\d:\d\d:\d\d\.\d{3}", w.eval(badge) or "")),
                        "no running time on the badge")
        self.assertTrue(w.wait_for(lambda: w.click("disconnect")), "no Disconnect button")
        self.assertEqual(w.wait_for(lambda: w.eval(badge) == "—", timeout=10), True,
                         f"the badge still shows {w.eval(badge)!r}")
        # And stays so: no running time arrives any more.
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.assertEqual(w.eval(badge), "—")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
