/*
 * Turns a sequence of calls into JSON text, gathered in a buffer that goes to the sink once it
 * passes a threshold. The stack of open containers decides each separator and indent, and which
 * call may come next. A value or opening bracket goes through Element, which uses up the pending
 * key or separates array elements, while Key separates object members. Destruction does not flush,
 * so the caller must end with Flush.
 */
#include "tools/tonvel/json_writer.h"

#include <stdexcept>
#include <utility>

namespace tonvel::tool {

namespace {

// What the writer gathers before it hands it on: large enough that a file
// takes few writes, small beside any report.
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

CJsonWriter::CJsonWriter(TTextSink sink, int indent) : sink_(std::move(sink)), indent_(indent) {
    buffer_.reserve(kBufferBytes + 4096);
}

void CJsonWriter::Put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBufferBytes) Flush();
}

void CJsonWriter::Flush() {
    if (buffer_.empty()) return;
    sink_(buffer_);
    buffer_.clear();
}

void CJsonWriter::Element() {
    if (levels_.empty()) return;
    TLevel& level = levels_.back();
    if (level.object) {
        // The value of the member whose key was just written.
        if (!level.keyGiven) throw std::logic_error("a JSON object's value without its key");
        level.keyGiven = false;
        return;
    }
    if (!level.empty) Put(",");
    level.empty = false;
    if (indent_ >= 0) {
        Put("\n");
        // Bypasses Put's size check; the text that follows goes through Put, which flushes if
        // needed.
        buffer_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
    }
}

void CJsonWriter::BeginObject() {
    Element();
    Put("{");
    levels_.emplace_back().object = true;
}

void CJsonWriter::BeginArray() {
    Element();
    Put("[");
    levels_.emplace_back();
}

void CJsonWriter::End() {
    if (levels_.empty()) throw std::logic_error("a JSON container closed that was not open");
    // Taken off the stack before indenting, so the bracket lines up with the parent's depth:
    // closing the second level at indent 4 writes 4 spaces, not 8.
    const TLevel level = std::move(levels_.back());
    if (level.keyGiven) throw std::logic_error("a JSON object closed after a key without value");
    levels_.pop_back();
    if (!level.empty && indent_ >= 0) {
        Put("\n");
        buffer_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
    }
    Put(level.object ? "}" : "]");
}

void CJsonWriter::Key(std::string_view key) {
    if (levels_.empty() || !levels_.back().object || levels_.back().keyGiven)
        throw std::logic_error("a JSON key outside an object's members");
    // The comparison is strict and bytewise, so a duplicate key throws, and "a10" must come before
    // "a2".
    TLevel& level = levels_.back();
    // The tree's order: std::string's, as its map sorts them.
    if (!level.empty && !(std::string_view(level.lastKey) < key))
        throw std::logic_error("the JSON key \"" + std::string(key) + "\" after \"" +
                               level.lastKey + "\": not in the order the tree's dump gives");
    if (!level.empty) Put(",");
    level.empty = false;
    if (indent_ >= 0) {
        Put("\n");
        buffer_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
    }
    level.lastKey = key;
    level.keyGiven = true;
    // The dump adds the quotes and escapes, and throws on invalid UTF-8.
    Put(nlohmann::json(level.lastKey).dump());
    Put(indent_ >= 0 ? ": " : ":");
}

void CJsonWriter::Value(const nlohmann::json& value, const TFill& fill) {
    if (value.is_object()) {
        BeginObject();
        for (const auto& [key, member] : value.items()) {
            Key(key);
            Value(member, fill);
        }
        End();
    } else if (value.is_array()) {
        BeginArray();
        for (const nlohmann::json& element : value) Value(element, fill);
        End();
    } else if (value.is_binary()) {
        if (!fill || !value.get_binary().has_subtype())
            throw std::logic_error("a marker in a JSON tree with nothing to fill it");
        // No Element call here: the fill's own first call does that step, and doing it twice would
        // double the comma or find the key already used.
        const std::size_t depth = levels_.size();
        fill(*this, value.get_binary().subtype());
        if (levels_.size() != depth)
            throw std::logic_error("a JSON marker's fill left a container open");
    } else {
        Element();
        Put(value.dump());
    }
}

}  // namespace tonvel::tool
