// The names the HTML lexer knows: elements, attributes, event handler attributes, script
// keywords, CSS properties, pseudo-classes and pseudo-elements, grouping at-rules.
#pragma once

#include <string_view>

namespace htmllexer {

enum class Names { Elements, Attributes, EventHandlers, ScriptKeywords, CssProperties, PseudoClasses, PseudoElements, GroupingRules };

// Whether the name, compared in lower case, is in the list. Names are ASCII; anything
// longer than any name in the lists is not in them.
bool known(Names list, std::string_view name);

} // namespace htmllexer
