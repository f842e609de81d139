// The text of a report page's script element with this id: the report's
// compact text, a '<' written as \u003c.
#pragma once

#include <string>

inline std::string ScriptText(const std::string& page, const std::string& id) {
    const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
    const auto start = page.find(open);
    if (start == std::string::npos) return {};
    const auto end = page.find("</script>", start);
    return page.substr(start + open.size(), end - start - open.size());
}
