/*
 * Finds a "[name]" header by plain text search, walks the lines below it and reads or changes a
 * single "key = value" line there. No parsed form is kept: each call scans the text again, so it
 * sees the edits of earlier calls. When the header is absent the functions return false and leave
 * the text and the output value alone. Numbers are written through fixed3, and vectors go through
 * the whole-line setter as ready-made text.
 */
#include "SectionText.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace orv::handcalib {
namespace {

// A carriage return is not blank here, so setLineInSection tests for it separately.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// std::to_chars ignores the locale, so the decimal separator stays a point. 12.3456 gives
// "12.346".
std::string fixed3(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

bool readInSection(const std::string& text, const std::string& name, const std::string& key, double* value)
{
    const std::string header = "[" + name + "]";
    const std::size_t at = text.find(header);
    if (at == std::string::npos)
        return false;
    // Only a "[" at the very start of a line ends the section, so the bracket of a vector value
    // does not cut it short.
    const std::size_t next = text.find("\n[", at + header.size());
    const std::string body = text.substr(at + header.size(),
                                         next == std::string::npos ? std::string::npos : next - at - header.size());
    std::size_t p = 0;
    while (p < body.size()) {
        const std::size_t end = std::min(body.find('\n', p), body.size());
        std::size_t q = p;
        while (q < end && isBlank(body[q]))
            ++q;
        // This is only a prefix match. The "=" required after the blanks settles it: "len" passes
        // here on "len2 = 5" but then meets "2" and the line is skipped.
        if (body.compare(q, key.size(), key) == 0) {
            std::size_t v = q + key.size();
            while (v < end && isBlank(body[v]))
                ++v;
            if (v < end && body[v] == '=') {
                const std::string number = body.substr(v + 1, end - v - 1);
                // strtod leaves stop at the start when it finds no number; the result is then
                // false, yet *value has already been set to 0.
                char* stop = nullptr;
                *value = std::strtod(number.c_str(), &stop);
                return stop != number.c_str();
            }
        }
        p = end + 1;
    }
    return false;
}

bool replaceInSection(std::string* text, const std::string& name, const std::string& key, double value)
{
    const std::string header = "[" + name + "]";
    const std::size_t at = text->find(header);
    if (at == std::string::npos)
        return false;
    std::size_t p = at + header.size();
    while (p < text->size()) {
        const std::size_t lineEnd = std::min(text->find('\n', p), text->size());
        std::size_t q = p;
        while (q < lineEnd && isBlank((*text)[q]))
            ++q;
        // The first pass covers the rest of the header's own line, where a "[" does not end the
        // section.
        if (q < lineEnd && (*text)[q] == '[' && p != at + header.size())
            return false;
        if (text->compare(q, key.size(), key) == 0) {
            std::size_t v = q + key.size();
            while (v < lineEnd && isBlank((*text)[v]))
                ++v;
            if (v < lineEnd && (*text)[v] == '=') {
                ++v;
                while (v < lineEnd && isBlank((*text)[v]))
                    ++v;
                // Only the number's own characters are replaced, so the spacing, a trailing remark
                // and the line ending survive: "len = 12.5 # mm" set to 13 becomes "len = 13.000 #
                // mm".
                std::size_t e = v;
                while (e < lineEnd && std::string_view("+-.0123456789eE").find((*text)[e]) != std::string_view::npos)
                    ++e;
                // A value that does not start like a number, such as a vector's "[", is left
                // untouched.
                if (e == v)
                    return false;
                text->replace(v, e - v, fixed3(value));
                return true;
            }
        }
        p = lineEnd + 1;
    }
    return false;
}

bool setLineInSection(std::string* text, const std::string& name, const std::string& key, const std::string& value)
{
    const std::string header = "[" + name + "]";
    const std::size_t at = text->find(header);
    if (at == std::string::npos)
        return false;
    const std::string line = key + " = " + value;
    // p stands on the newline before the line to be looked at, first the one ending the header
    // line, or at the text's end.
    std::size_t p = std::min(text->find('\n', at), text->size());
    std::size_t lastEnd = p; // end of the section's last non-blank line
    while (p < text->size()) {
        const std::size_t q0 = p + 1;
        const std::size_t lineEnd = std::min(text->find('\n', q0), text->size());
        std::size_t q = q0;
        // Skipping the carriage return makes an empty CRLF line count as blank, so a new key lands
        // above the blank lines that separate two sections.
        while (q < lineEnd && (isBlank((*text)[q]) || (*text)[q] == '\r'))
            ++q;
        if (q < lineEnd && (*text)[q] == '[')
            break;
        if (text->compare(q, key.size(), key) == 0) {
            std::size_t e = q + key.size();
            while (e < lineEnd && isBlank((*text)[e]))
                ++e;
            if (e < lineEnd && (*text)[e] == '=') {
                // The whole line goes, indentation and remarks included, but its carriage return
                // stays.
                const std::size_t end = lineEnd > q0 && (*text)[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
                text->replace(q0, end - q0, line);
                return true;
            }
        }
        if (q < lineEnd)
            lastEnd = lineEnd;
        p = lineEnd;
    }
    // With CRLF the insertion goes before the last line's "\r", which then ends the new line: "a =
    // 1\r\n" becomes "a = 1\r\nb = 2\r\n".
    const bool crlf = lastEnd > 0 && lastEnd <= text->size() && (*text)[lastEnd - 1] == '\r';
    text->insert(crlf ? lastEnd - 1 : lastEnd, (crlf ? "\r\n" : "\n") + line);
    return true;
}

bool setVectorInSection(std::string* text, const std::string& name, const std::string& key, const double v[3])
{
    return setLineInSection(text, name, key, "[" + fixed3(v[0]) + ", " + fixed3(v[1]) + ", " + fixed3(v[2]) + "]");
}

} // namespace orv::handcalib
