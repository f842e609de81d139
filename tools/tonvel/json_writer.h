// JSON written as it is made, in the very text nlohmann-json's dump of the
// whole tree would give: an hour's report holds hundreds of thousands of
// items (one per packet), which as a tree take ten times their text, so the
// report writes its logs item by item instead and only its small parts as
// trees.
//
// Why it matches the dump byte for byte: the layout is the dump's own (a
// member or element starts with the separator of the one before it, then in
// the indented layout a newline and the indent of its depth; a container
// that got any closes on a newline at its own depth, an empty one closes at
// once: "[]", "{}"), every scalar and key is the dump's own text of it, and
// an object's keys must come in the order the dump takes them, the tree's
// sorted order, which Key checks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tonvel::tool {

// Where text goes, piece by piece; it throws on a failed write.
using TTextSink = std::function<void(std::string_view)>;

class CJsonWriter {
public:
    // Writes the text of a tree's marker (a binary value, see Value) in its
    // place: exactly one value, given the marker's subtype.
    using TFill = std::function<void(CJsonWriter&, std::uint64_t subtype)>;

    // `indent` as the dump's: negative, compact; else that many spaces a level.
    CJsonWriter(TTextSink sink, int indent);
    CJsonWriter(const CJsonWriter&) = delete;
    CJsonWriter& operator=(const CJsonWriter&) = delete;

    void BeginObject();
    void BeginArray();
    // Closes the innermost open object or array.
    void End();
    // The next member of the open object; throws std::logic_error for a key
    // that does not sort after the one before it.
    void Key(std::string_view key);
    // A whole value in place: a scalar, or a tree written as it stands. A
    // tree may hold markers, binary values that stand for what `fill`
    // writes there (a log too long to hold as a tree); without `fill` a
    // marker is an error.
    void Value(const nlohmann::json& value, const TFill& fill = {});

    // Hands what is buffered to the sink; the text is complete once every
    // container is closed and this is called.
    void Flush();

private:
    struct TLevel {
        bool object = false;
        bool empty = true;
        bool keyGiven = false;  // a key waits for its value
        std::string lastKey;
    };
    // Before a value or a key: the separator and the indent.
    void Element();
    void Put(std::string_view text);

    TTextSink sink_;
    const int indent_;
    std::vector<TLevel> levels_;
    std::string buffer_;
};

}  // namespace tonvel::tool
