/*
 * Looks names up in fixed word lists and finds the listed name nearest to a mistyped one. A lookup
 * lowercases the name into a local buffer, fetches its sorted list and then either searches it by
 * halves or measures the edit distance to its entries one by one. The lists are built together,
 * once, on the first lookup and only read afterwards. Their entries are views into string
 * literals, so a result stays valid for the whole run. Names that are empty or longer than MaxName
 * are turned away before the buffer or the distance tables are touched, and those arrays rely on
 * that.
 */
#include "colouring/htmlnames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace htmllexer {
namespace {

// Current HTML with the elements of older pages still met (font, center, frames), and
// the SVG and MathML elements written inside HTML.
const char *const ElementNames =
    "a abbr acronym address applet area article aside audio b base basefont bdi bdo bgsound big blockquote body br"
    " button canvas caption center cite code col colgroup data datalist dd del details dfn dialog dir div dl dt em"
    " embed fieldset figcaption figure font footer form frame frameset h1 h2 h3 h4 h5 h6 head header hgroup hr html"
    " i iframe img input ins isindex kbd keygen label legend li link main map mark marquee menu menuitem meta meter"
    " nav nobr noembed noframes noscript object ol optgroup option output p param picture plaintext pre progress q"
    " rb rp rt rtc ruby s samp script search section select slot small source span strike strong style sub summary"
    " sup table tbody td template textarea tfoot th thead time title tr track tt u ul var video wbr xmp"
    " svg animate animatemotion animatetransform circle clippath defs desc ellipse feblend fecolormatrix"
    " fecomposite feflood fegaussianblur feimage femerge femergenode feoffset feturbulence filter foreignobject g"
    " image line lineargradient marker mask metadata mpath path pattern polygon polyline radialgradient rect set"
    " stop switch symbol text textpath tspan use view"
    " math annotation maction menclose merror mfenced mfrac mi mmultiscripts mn mo mover mpadded mphantom mroot"
    " mrow ms mspace msqrt mstyle msub msubsup msup mtable mtd mtext mtr munder munderover semantics";

// Entries must be in lower case, as viewbox and preserveaspectratio are here although SVG writes
// them with capitals: the name looked up is lowercased first, so an entry with a capital would
// never match. A prefix belongs to the name, so xlink:href is found only when it is passed whole.
// Names starting with on or aria- have lists of their own, and data- names are in none.
const char *const AttributeNames =
    "abbr accept accept-charset accesskey action align alink allow allowfullscreen alt archive as async"
    " autocapitalize autocomplete autofocus autoplay axis background bgcolor blocking border cellpadding"
    " cellspacing char charoff charset checked cite class classid clear code codebase codetype color cols colspan"
    " compact content contenteditable controls coords crossorigin data datetime declare decoding default defer dir"
    " dirname disabled download draggable enctype enterkeyhint face fetchpriority for form formaction formenctype"
    " formmethod formnovalidate formtarget frame frameborder headers height hidden high href hreflang hspace"
    " http-equiv id imagesizes imagesrcset inert inputmode integrity is ismap itemid itemprop itemref itemscope"
    " itemtype kind label lang language link list loading longdesc loop low marginheight marginwidth max maxlength"
    " media method min minlength multiple muted name nohref nomodule nonce noresize noshade novalidate nowrap"
    " object open optimum pattern ping placeholder playsinline popover popovertarget popovertargetaction poster"
    " preload profile readonly referrerpolicy rel required rev reversed role rows rowspan rules sandbox scheme"
    " scope scrolling selected shadowrootmode shape size sizes slot span spellcheck src srcdoc srclang srcset"
    " standby start step style summary tabindex target text title translate type usemap valign value valuetype"
    " version vlink vspace width wrap xmlns xml:lang xml:space xmlns:xlink xlink:href"
    " property typeof resource prefix vocab part exportparts autocorrect"
    " cx cy d dx dy fill fill-opacity fill-rule filter font-family font-size font-weight gradienttransform"
    " gradientunits stroke-dasharray marker-end marker-start offset opacity path pathlength points"
    " preserveaspectratio r rx ry stop-color stop-opacity stroke stroke-linecap stroke-linejoin stroke-opacity"
    " stroke-width text-anchor transform viewbox x x1 x2 y y1 y2 mathvariant display";

// Adjacent literals are joined with nothing between them, so each continued line starts with a
// space. Without it the last name of one line and the first of the next would become a single
// word, and neither would be found.
const char *const EventHandlerNames =
    "onabort onafterprint onanimationcancel onanimationend onanimationiteration onanimationstart onauxclick"
    " onbeforeinput onbeforeprint onbeforetoggle onbeforeunload onblur oncancel oncanplay oncanplaythrough"
    " onchange onclick onclose oncontextmenu oncopy oncuechange oncut ondblclick ondrag ondragend ondragenter"
    " ondragleave ondragover ondragstart ondrop ondurationchange onemptied onended onerror onfocus onfocusin"
    " onfocusout onformdata onhashchange oninput oninvalid onkeydown onkeypress onkeyup onlanguagechange onload"
    " onloadeddata onloadedmetadata onloadstart onmessage onmessageerror onmousedown onmouseenter onmouseleave"
    " onmousemove onmouseout onmouseover onmouseup onoffline ononline onpagehide onpageshow onpaste onpause"
    " onplay onplaying onpointercancel onpointerdown onpointerenter onpointerleave onpointermove onpointerout"
    " onpointerover onpointerup onpopstate onprogress onratechange onreset onresize onscroll onscrollend"
    " onsearch onsecuritypolicyviolation onseeked onseeking onselect onselectionchange onselectstart"
    " onslotchange onstalled onstorage onsubmit onsuspend ontimeupdate ontoggle ontouchcancel ontouchend"
    " ontouchmove ontouchstart ontransitioncancel ontransitionend ontransitionrun ontransitionstart onunload"
    " onvolumechange onwaiting onwheel";

// Wider than the keywords of current JavaScript: it also holds literals such as true and null,
// words that are special only in some places such as async and get, and words that early
// ECMAScript reserved, such as boolean and synchronized. Their case counts in known().
const char *const ScriptKeywordNames =
    "abstract arguments async await boolean break byte case catch char class const continue debugger default"
    " delete do double else enum eval export extends false final finally float for function get goto if"
    " implements import in instanceof int interface let long native new null of package private protected"
    " public return set short static super switch synchronized this throw throws transient true try typeof"
    " undefined var void volatile while with yield";

// No entry starts with a hyphen, so custom properties (--x) and vendor-prefixed ones (-webkit-...)
// are not known here and a caller has to recognise them by their form.
const char *const CssPropertyNames =
    "accent-color align-content align-items align-self all animation animation-composition animation-delay"
    " animation-direction animation-duration animation-fill-mode animation-iteration-count animation-name"
    " animation-play-state animation-timeline animation-timing-function appearance aspect-ratio azimuth"
    " backdrop-filter backface-visibility background background-attachment background-blend-mode"
    " background-clip background-color background-image background-origin background-position"
    " background-position-x background-position-y background-repeat background-size block-size border"
    " border-block border-block-color border-block-end border-block-end-color border-block-end-style"
    " border-block-end-width border-block-start border-block-start-color border-block-start-style"
    " border-block-start-width border-block-style border-block-width border-bottom border-bottom-color"
    " border-bottom-left-radius border-bottom-right-radius border-bottom-style border-bottom-width"
    " border-collapse border-color border-end-end-radius border-end-start-radius border-image"
    " border-image-outset border-image-repeat border-image-slice border-image-source border-image-width"
    " border-inline border-inline-color border-inline-end border-inline-end-color border-inline-end-style"
    " border-inline-end-width border-inline-start border-inline-start-color border-inline-start-style"
    " border-inline-start-width border-inline-style border-inline-width border-left border-left-color"
    " border-left-style border-left-width border-radius border-right border-right-color border-right-style"
    " border-right-width border-spacing border-start-end-radius border-start-start-radius border-style"
    " border-top border-top-color border-top-left-radius border-top-right-radius border-top-style"
    " border-top-width border-width bottom box-decoration-break box-shadow box-sizing break-after"
    " break-before break-inside caption-side caret-color clear clip clip-path clip-rule color color-scheme"
    " column-count column-fill column-gap column-rule column-rule-color column-rule-style column-rule-width"
    " column-span column-width columns contain contain-intrinsic-block-size contain-intrinsic-height"
    " contain-intrinsic-inline-size contain-intrinsic-size contain-intrinsic-width container"
    " container-name container-type content content-visibility counter-increment counter-reset counter-set"
    " cue cursor direction display elevation empty-cells field-sizing fill fill-opacity fill-rule filter flex"
    " flex-basis flex-direction flex-flow flex-grow flex-shrink flex-wrap float font font-family"
    " font-feature-settings font-kerning font-language-override font-optical-sizing font-palette font-size"
    " font-size-adjust font-stretch font-style font-synthesis font-variant font-variant-alternates"
    " font-variant-caps font-variant-east-asian font-variant-emoji font-variant-ligatures"
    " font-variant-numeric font-variant-position font-variation-settings font-weight forced-color-adjust gap"
    " grid grid-area grid-auto-columns grid-auto-flow grid-auto-rows grid-column grid-column-end"
    " grid-column-gap grid-column-start grid-gap grid-row grid-row-end grid-row-gap grid-row-start"
    " grid-template grid-template-areas grid-template-columns grid-template-rows hanging-punctuation height"
    " hyphenate-character hyphens image-orientation image-rendering initial-letter inline-size inset"
    " inset-block inset-block-end inset-block-start inset-inline inset-inline-end inset-inline-start isolation"
    " justify-content justify-items justify-self left letter-spacing line-break line-height list-style"
    " list-style-image list-style-position list-style-type margin margin-block margin-block-end"
    " margin-block-start margin-bottom margin-inline margin-inline-end margin-inline-start margin-left"
    " margin-right margin-top marker marker-end marker-mid marker-start mask mask-border mask-clip"
    " mask-composite mask-image mask-mode mask-origin mask-position mask-repeat mask-size mask-type math-depth"
    " math-style max-block-size max-height max-inline-size max-width min-block-size min-height"
    " min-inline-size min-width mix-blend-mode object-fit object-position offset offset-anchor offset-distance"
    " offset-path offset-position offset-rotate opacity order orphans outline outline-color outline-offset"
    " outline-style outline-width overflow overflow-anchor overflow-block overflow-clip-margin"
    " overflow-inline overflow-wrap overflow-x overflow-y overscroll-behavior overscroll-behavior-block"
    " overscroll-behavior-inline overscroll-behavior-x overscroll-behavior-y padding padding-block"
    " padding-block-end padding-block-start padding-bottom padding-inline padding-inline-end"
    " padding-inline-start padding-left padding-right padding-top page page-break-after page-break-before"
    " page-break-inside paint-order pause pause-after pause-before perspective perspective-origin pitch"
    " pitch-range place-content place-items place-self play-during pointer-events position print-color-adjust"
    " quotes resize richness right rotate row-gap ruby-align ruby-position scale scroll-behavior scroll-margin"
    " scroll-margin-block scroll-margin-block-end scroll-margin-block-start scroll-margin-bottom"
    " scroll-margin-inline scroll-margin-inline-end scroll-margin-inline-start scroll-margin-left"
    " scroll-margin-right scroll-margin-top scroll-padding scroll-padding-block scroll-padding-block-end"
    " scroll-padding-block-start scroll-padding-bottom scroll-padding-inline scroll-padding-inline-end"
    " scroll-padding-inline-start scroll-padding-left scroll-padding-right scroll-padding-top scroll-snap-align"
    " scroll-snap-stop scroll-snap-type scroll-timeline scroll-timeline-axis scroll-timeline-name"
    " scrollbar-color scrollbar-gutter scrollbar-width shape-image-threshold shape-margin shape-outside"
    " shape-rendering speak speak-header speak-numeral speak-punctuation speech-rate stop-color stop-opacity"
    " stress stroke stroke-dasharray stroke-dashoffset stroke-linecap stroke-linejoin stroke-miterlimit"
    " stroke-opacity stroke-width tab-size table-layout text-align text-align-last text-anchor"
    " text-combine-upright text-decoration text-decoration-color text-decoration-line"
    " text-decoration-skip-ink text-decoration-style text-decoration-thickness text-emphasis"
    " text-emphasis-color text-emphasis-position text-emphasis-style text-indent text-justify"
    " text-orientation text-overflow text-rendering text-shadow text-size-adjust text-transform text-underline-offset"
    " text-underline-position text-wrap text-wrap-mode text-wrap-style top touch-action transform transform-box"
    " transform-origin transform-style transition transition-behavior transition-delay transition-duration"
    " transition-property transition-timing-function translate unicode-bidi user-select vector-effect"
    " vertical-align view-timeline view-transition-name visibility voice-family volume white-space"
    " white-space-collapse widows width will-change word-break word-spacing word-wrap writing-mode z-index"
    " zoom";

// The names stand without colon or arguments, so nth-child is found but nth-child(2) is not.
// after, before, first-letter and first-line are in the pseudo-element list too, because CSS
// accepts them with one colon as well as two.
const char *const PseudoClassNames =
    "active after any-link autofill backdrop before blank checked current default defined dir disabled empty"
    " enabled first first-child first-letter first-line first-of-type focus focus-visible focus-within"
    " fullscreen future has host host-context hover in-range indeterminate invalid is lang last-child"
    " last-of-type left link local-link modal not nth-child nth-col nth-last-child nth-last-col"
    " nth-last-of-type nth-of-type only-child only-of-type optional out-of-range past paused"
    " picture-in-picture placeholder-shown playing popover-open read-only read-write required right root scope"
    " state target target-within user-invalid user-valid valid visited where";

const char *const PseudoElementNames =
    "after backdrop before cue file-selector-button first-letter first-line grammar-error highlight marker"
    " part placeholder selection slotted spelling-error target-text view-transition view-transition-group"
    " view-transition-image-pair view-transition-new view-transition-old";

// At-rules whose block can hold further rules rather than just declarations. They are stored
// without the @, which must be gone from the name before it is looked up.
const char *const GroupingRuleNames = "container document -moz-document layer media scope starting-style supports";

const char *const AriaAttributeNames =
    "aria-activedescendant aria-atomic aria-autocomplete aria-braillelabel aria-brailleroledescription aria-busy"
    " aria-checked aria-colcount aria-colindex aria-colindextext aria-colspan aria-controls aria-current"
    " aria-describedby aria-description aria-details aria-disabled aria-dropeffect aria-errormessage"
    " aria-expanded aria-flowto aria-grabbed aria-haspopup aria-hidden aria-invalid aria-keyshortcuts aria-label"
    " aria-labelledby aria-level aria-live aria-modal aria-multiline aria-multiselectable aria-orientation"
    " aria-owns aria-placeholder aria-posinset aria-pressed aria-readonly aria-relevant aria-required"
    " aria-roledescription aria-rowcount aria-rowindex aria-rowindextext aria-rowspan aria-selected aria-setsize"
    " aria-sort aria-valuemax aria-valuemin aria-valuenow aria-valuetext";

// The longest name handled, in bytes. It sizes the lowercase buffers and the rows in distance(),
// so a list entry must not be longer either: distance() indexes its rows by the entry's length
// without a check of its own.
constexpr std::size_t MaxName = 48;

// One word list, split and sorted once when it is constructed and not changed after that.
struct List
{
    // Views into the text passed to the constructor, not copies, so that text must outlive the
    // list. String literals do.
    std::vector<std::string_view> names;
    explicit List(const char *words)
    {
        // Cuts one word off the front per round until nothing is left.
        std::string_view all(words);
        while (!all.empty()) {
            // For the last word find gives npos, and substr(0, npos) then takes all that remains.
            const std::size_t space = all.find(' ');
            const std::string_view word = all.substr(0, space);
            // Two spaces in a row, or one at either end, yield an empty word. It is dropped, as an
            // empty entry would otherwise be a candidate for nearest().
            if (!word.empty())
                names.push_back(word);
            // The npos case needs its own branch: npos + 1 wraps round to 0, so substr would
            // return the same text again and the loop would not end.
            all = space == std::string_view::npos ? std::string_view() : all.substr(space + 1);
        }
        // The binary search in contains() is only correct on sorted names, and nearest() settles
        // ties by this order. It compares bytes, so a hyphen comes before digits and letters. The
        // words in the literals may therefore stand in any order.
        std::sort(names.begin(), names.end());
    }
    // An exact comparison of bytes: the caller must already have put the name into the case the
    // entries use.
    bool contains(std::string_view lower) const { return std::binary_search(names.begin(), names.end(), lower); }
};

// Gives the list for a kind of name. The reference stays good for the rest of the run, since the
// lists are static.
const List &list(Names which)
{
    // The position in this array is the numeric value of the Names enumerator, so the two orders
    // must change together; a mismatch would compile and search the wrong list. The size must
    // equal the number of initialisers, because List has no default constructor. Being a local
    // static, the array is built on the first call, and the language makes that happen once even
    // if several threads arrive together.
    static const std::array<List, 9> lists = {List(ElementNames),       List(AttributeNames),
                                              List(EventHandlerNames),  List(ScriptKeywordNames),
                                              List(CssPropertyNames),   List(PseudoClassNames),
                                              List(PseudoElementNames), List(GroupingRuleNames),
                                              List(AriaAttributeNames)};
    // The index is not checked, so the value must be one of the nine, 0 to 8.
    return lists[static_cast<std::size_t>(which)];
}

// The edits that turn one name into the other: a letter put in, left out, changed, or two
// neighbours swapped. Stops counting past `most`.
std::size_t distance(std::string_view a, std::string_view b, std::size_t most)
{
    // Each edit changes the length by at most one, so the difference in length is a lower bound
    // for the distance. With most = 1, "p" against "param" differs by 4 and returns 2 without any
    // table. The larger size comes first in the subtraction because the sizes are unsigned.
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most)
        return most + 1;
    // Only three rows of the usual table are kept: the one being filled, the one above it, and the
    // one above that, which a swap of neighbours needs. Cell j of row i is the distance between
    // the first i letters of a and the first j of b.
    std::array<std::size_t, MaxName + 1> before{}, previous{}, row{};
    // Row 0: making j letters out of none takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Column 0: getting from i letters to none takes i deletions.
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The diagonal step: free when the two letters match, otherwise one change.
            const std::size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            // In order: leave out a letter of a, put in a letter of b, or take the diagonal step.
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, change});
            // The last two letters of both sides are the same pair crosswise, so one swap joins
            // them to the prefixes two shorter. For "dvi" against "div" the last cell is 2 by the
            // other edits, but before[1] + 1 = 0 + 1 makes it 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
            best = std::min(best, row[j]);
        }
        // Later rows cannot fall below this minimum, so the answer is already out of reach. A swap
        // skips this row and builds on the one above it, but that row's minimum is at most one
        // lower and the swap adds one, so it cannot get back under the limit either.
        if (best > most)
            return most + 1;
        // This order matters: copying row first would lose the row that before has to receive.
        // What stays in row is overwritten in the next round before it is read.
        before = previous;
        previous = row;
    }
    // The last row was copied here, or row 0 is still here if a is empty. The value can be above
    // most, even above most + 1, so callers may only read such a result as too far.
    return previous[b.size()];
}

} // namespace

// Returns the listed name with the fewest edits from the given one, or an empty view if none is
// near enough. A name that is itself in the list is not its own answer: the result is then a close
// neighbour or empty. The view returned points into the lists' literals, not into the argument.
std::string_view nearest(Names which, std::string_view name)
{
    // Must come before the copy below, which writes name.size() bytes into a buffer of MaxName.
    if (name.empty() || name.size() > MaxName)
        return {};
    char lower[MaxName];
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Only A to Z are changed, whatever the locale; other bytes, such as those of UTF-8
        // sequences, pass through as they are. Unlike in known(), this holds for script keywords
        // too.
        lower[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    // Views the local buffer, so it must not be returned or kept.
    const std::string_view key(lower, name.size());
    // One slip in a short name, two in a longer one: more would suggest names that merely
    // share a few letters.
    const std::size_t most = key.size() <= 4 ? 1 : 2;
    std::string_view best;
    // One more than allowed, so that a candidate at exactly most still counts as an improvement
    // and one beyond it does not.
    std::size_t bestDistance = most + 1;
    for (const std::string_view candidate : list(which).names) {
        // The limit tightens once something is found. After a hit at distance 1, a candidate two
        // edits away is given up with 2, which is not below 1 and so changes nothing. A result
        // over the limit can never pass the test below.
        const std::size_t d = distance(key, candidate, std::min(most, bestDistance));
        // Among equally near names the first in the list's order wins, so the answer does
        // not depend on anything but the names.
        if (d < bestDistance && d > 0) {
            best = candidate;
            bestDistance = d;
        }
    }
    // Still empty if no candidate came within the limit.
    return best;
}

// Tells whether the name is in the list, ignoring ASCII case except for script keywords: DIV is a
// known element, but IF is not a known keyword.
bool known(Names which, std::string_view name)
{
    // No entry is empty or longer than MaxName, so false is the true answer here as well as the
    // guard for the buffer below.
    if (name.empty() || name.size() > MaxName)
        return false;
    char lower[MaxName];
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        lower[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    // Script keywords are case-sensitive; the rest are not.
    const std::string_view key = which == Names::ScriptKeywords ? name : std::string_view(lower, name.size());
    return list(which).contains(key);
}

} // namespace htmllexer
