// The names the HTML lexer knows: elements, attributes, event handler attributes, script
// keywords, CSS properties, pseudo-classes and pseudo-elements, grouping at-rules, and the
// accessibility (aria-) attributes.
#pragma once

#include <string_view>

namespace htmllexer {

enum class Names { Elements, Attributes, EventHandlers, ScriptKeywords, CssProperties, PseudoClasses, PseudoElements, GroupingRules,
                   AriaAttributes };

// Whether the name, compared in lower case, is in the list. Names are ASCII; anything
// longer than any name in the lists is not in them.
bool known(Names list, std::string_view name);

// The name of the list nearest to a misspelt one, compared in lower case: one slip away
// (a letter more, less or other, or two swapped) for a name of up to four letters, two for
// a longer one. Empty when no name is that near. The view points into the program's own
// lists and stays valid.
std::string_view nearest(Names list, std::string_view name);

} // namespace htmllexer
