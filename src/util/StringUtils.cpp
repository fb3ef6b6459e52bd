#include "util/StringUtils.h"

#include <cstdio>

namespace orv {

namespace {

// Latin and Cyrillic letters (Ukrainian і, ї, є, ґ and Russian ё included).
char32_t ToLower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
    if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
    if (c == 0x0490) return 0x0491;
    return c;
}

char32_t ToUpper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
    if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
    if (c == 0x0491) return 0x0490;
    return c;
}

template <typename Map>
std::string MapLetters(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (const auto cp = NextUtf8(text, i))
            AppendUtf8(out, map(*cp));
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        len = 1;
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    }
    if (len == 0 || pos + len > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    pos += len;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string ZeroPad(std::string_view text, int width) {
    if (width <= 0) return {};
    const std::string t = std::string(static_cast<std::size_t>(width), '0') + Trim(text);
    // Count characters, not bytes, from the end.
    std::size_t pos = t.size();
    for (int n = 0; n < width && pos > 0; ++n) {
        do {
            --pos;
        } while (pos > 0 && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80);
    }
    return t.substr(pos);
}

std::string GroupDigits(std::int32_t number) {
    // The sign stays in front of the groups: -1234 is "-1 234".
    const std::int64_t wide = number;
    const std::string digits = std::to_string(wide < 0 ? -wide : wide);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return wide < 0 ? "-" + out : out;
}

std::vector<std::string> SplitText(std::string_view text, char delimiter, SkipEmpty skip) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(delimiter, pos);
        if (end == std::string_view::npos) end = text.size();
        if (end > pos || skip == SkipEmpty::No) parts.emplace_back(text.substr(pos, end - pos));
        pos = end < text.size() ? end + 1 : end;
    }
    return parts;
}

std::string VariantText(const Variant& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const {
            char buf[64];
            std::snprintf(buf, sizeof(buf), "%.15g", d);
            return buf;
        }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
    };
    return std::visit(Visitor{}, value);
}

std::string LowerCase(std::string_view text) {
    return MapLetters(text, ToLower);
}

std::string UpperCase(std::string_view text) {
    return MapLetters(text, ToUpper);
}

bool SameText(std::string_view a, std::string_view b) {
    return LowerCase(a) == LowerCase(b);
}

std::string Format(std::string_view format, std::initializer_list<FmtArg> args) {
    std::string out;
    auto next = args.begin();
    auto argText = [&]() -> std::string {
        if (next == args.end()) return {};
        const FmtArg& arg = *next++;
        if (const auto* s = std::get_if<std::string>(&arg)) return *s;
        return std::to_string(std::get<std::int64_t>(arg));
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char conversion = format[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if (conversion == 's' || conversion == 'd') {
            out += argText();
            ++i;
        } else {
            out += c;  // not a placeholder this system uses: kept as written
        }
    }
    return out;
}

}  // namespace orv
