// SPDX-License-Identifier: MIT
#include "names/names.h"

#include <cstdint>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

// Code points of bytes 0x80 to 0x9F in code page 1252; 0 where the code page has none.
// From 0xA0 on, code page 1252 is Latin-1, so the byte is the code point.
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at text[*i]; returns false (and moves by one byte) when the
// bytes there are not well-formed UTF-8.
bool NextCodePoint(const std::string& text, size_t* i, uint32_t* cp) {
    const unsigned char c = static_cast<unsigned char>(text[*i]);
    const int extra = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : -1;
    *cp = c;
    if (extra < 0 || *i + extra >= text.size()) {
        ++*i;
        return false;
    }
    uint32_t value = extra == 0 ? c : c & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[*i + k]);
        if ((d & 0xC0) != 0x80) {
            ++*i;
            return false;
        }
        value = (value << 6) | (d & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++*i;
        return false;
    }
    *cp = value;
    *i += static_cast<size_t>(extra) + 1;
    return true;
}

uint32_t LowerCodePoint(uint32_t cp) {
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) {
        return cp + 0x20;
    }
    // Latin Extended-A pairs capitals and small letters side by side: capitals on even code
    // points up to U+0137 and from U+014A, on odd ones between (U+0139 to U+0148) and from
    // U+0179; U+0130 (dotted I) and U+0138, U+0149 (no capital) stand apart.
    if (cp >= 0x0100 && cp <= 0x017E && cp != 0x0130 && cp != 0x0131 && cp != 0x0138 &&
        cp != 0x0149 && cp != 0x0178) {
        const bool capitalOdd = (cp >= 0x0139 && cp <= 0x0148) || cp >= 0x0179;
        if ((cp % 2 == 1) == capitalOdd) {
            return cp + 1;
        }
        return cp;
    }
    if (cp >= 0x0391 && cp <= 0x03AB && cp != 0x03A2) { // Greek capitals
        return cp + 0x20;
    }
    if (cp >= 0x0410 && cp <= 0x042F) { // Cyrillic А to Я
        return cp + 0x20;
    }
    if (cp >= 0x0400 && cp <= 0x040F) { // Cyrillic Ѐ to Џ (Ё, Ђ, Є, Ї, Ў ...)
        return cp + 0x50;
    }
    if (cp >= 0x0490 && cp <= 0x04BF && cp % 2 == 0) { // Ґ and its neighbours
        return cp + 1;
    }
    switch (cp) {
    case 0x0130:
        return 'i';
    case 0x0178:
        return 0xFF;
    case 0x0386:
        return 0x03AC;
    case 0x0388:
    case 0x0389:
    case 0x038A:
        return cp + 0x25;
    case 0x038C:
        return 0x03CC;
    case 0x038E:
    case 0x038F:
        return cp + 0x3F;
    default:
        return cp;
    }
}

} // namespace

std::string LowerUtf8(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        uint32_t cp;
        if (NextCodePoint(text, &i, &cp)) {
            AppendUtf8(LowerCodePoint(cp), &out);
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

namespace {

bool FromCp1252(const std::string& raw, std::string* out) {
    out->clear();
    for (unsigned char c : raw) {
        uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0) {
            cp = kCp1252High[c - 0x80];
            if (cp == 0) {
                return false;
            }
        }
        AppendUtf8(cp, out);
    }
    return true;
}

#ifndef _WIN32
// text from one iconv encoding into another, whole: false when a character has no place in
// the target or the source holds a byte that is no character of it.
bool Convert(const std::string& to, const std::string& from, const std::string& text,
             std::string* out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string in = text;
    std::vector<char> buffer(text.size() * 4 + 4);
    char* inPtr = &in[0];
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0) {
        return false;
    }
    out->assign(buffer.data(), buffer.size() - outLeft);
    return true;
}
#endif

bool FromCodePage(const std::string& raw, int codePage, std::string* out) {
#ifdef _WIN32
    int wide = MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, raw.data(),
                                   static_cast<int>(raw.size()), nullptr, 0);
    if (wide <= 0) {
        return false;
    }
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(static_cast<UINT>(codePage), MB_ERR_INVALID_CHARS, raw.data(),
                        static_cast<int>(raw.size()), w.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    out->assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &(*out)[0], bytes, nullptr, nullptr);
    return true;
#else
    return Convert("UTF-8", "CP" + std::to_string(codePage), raw, out);
#endif
}

// UTF-8 text into code page 1252 by the table above; false at the first character it lacks.
bool ToCp1252(const std::string& text, std::string* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp;
        if (!NextCodePoint(text, &i, &cp)) {
            return false;
        }
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out->push_back(static_cast<char>(cp));
            continue;
        }
        int found = -1;
        for (int k = 0; k < 32 && found < 0; ++k) {
            if (cp != 0 && kCp1252High[k] == cp) {
                found = k;
            }
        }
        if (found < 0) {
            return false;
        }
        out->push_back(static_cast<char>(0x80 + found));
    }
    return true;
}

// UTF-8 text into another code page. No best-fit or transliteration: "é" must not quietly
// become "e" in a code page without it, or the name would not come back as it was given.
bool ToCodePage(const std::string& text, int codePage, std::string* out) {
#ifdef _WIN32
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) {
        return false;
    }
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        w.data(), wide);
    BOOL usedDefault = FALSE;
    int bytes = WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, w.data(),
                                    wide, nullptr, 0, nullptr, &usedDefault);
    if (bytes <= 0 || usedDefault) {
        return false;
    }
    out->assign(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(static_cast<UINT>(codePage), WC_NO_BEST_FIT_CHARS, w.data(), wide,
                        &(*out)[0], bytes, nullptr, &usedDefault);
    return !usedDefault;
#else
    return Convert("CP" + std::to_string(codePage), "UTF-8", text, out);
#endif
}

bool ContainsNonAscii(const std::string& s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return true;
        }
    }
    return false;
}

} // namespace

bool CodePageKnown(int codePage) {
    if (codePage == 1252) {
        return true;
    }
    std::string probe;
    return codePage > 0 && FromCodePage("A", codePage, &probe);
}

bool ParseCodePage(const std::string& word, int* codePage) {
    static const char* const kPrefixes[] = {"windows-", "cp", "ibm", ""};
    for (const char* prefix : kPrefixes) {
        const size_t n = std::strlen(prefix);
        if (word.size() <= n) {
            continue;
        }
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) {
            char c = word[k];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == prefix[k];
        }
        if (!same) {
            continue;
        }
        long value = 0;
        for (size_t k = n; k < word.size(); ++k) {
            if (word[k] < '0' || word[k] > '9' || value > 65535) {
                return false;
            }
            value = value * 10 + (word[k] - '0');
        }
        if (value <= 0 || value > 65535) {
            return false;
        }
        *codePage = static_cast<int>(value);
        return true;
    }
    return false;
}

bool NameInCodePage(const std::string& text, int codePage, std::string* raw, std::string* why) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        if (!NextCodePoint(text, &i, &cp)) {
            *why = "the name is not UTF-8 text";
            return false;
        }
    }
    const bool ok = codePage == 1252 ? ToCp1252(text, raw) : ToCodePage(text, codePage, raw);
    // A conversion that does not give the same text back would lose the name on the way.
    std::string back;
    if (!ok ||
        !(codePage == 1252 ? FromCp1252(*raw, &back) : FromCodePage(*raw, codePage, &back)) ||
        back != text) {
        *why = "the name has a character that code page " + std::to_string(codePage) +
               " cannot hold (choose another with --codepage)";
        return false;
    }
    return true;
}

std::string RawMemberName(const char field[SQ_NAME_FIELD_SIZE]) {
    return std::string(field, strnlen(field, SQ_NAME_FIELD_SIZE));
}

// What Windows refuses in any file name, or null: control bytes, the characters it reserves,
// and a trailing dot or space (which also covers names of dots and blanks only).
static const char* WindowsNameFault(const std::string& name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return "the name holds a control character";
        }
        if (std::strchr("<>:\"/\\|?*", c) != nullptr) {
            return "the name holds one of < > : \" / \\ | ? *";
        }
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        return "the name ends with a dot or a space";
    }
    return nullptr;
}

const char* RefusedNameReason(const char field[SQ_NAME_FIELD_SIZE]) {
    if (memchr(field, '\0', SQ_NAME_FIELD_SIZE) == nullptr) {
        return "the name is not ended within its 19 bytes";
    }
    const std::string name = RawMemberName(field);
    if (name.empty()) {
        return "the name is empty";
    }
    if (const char* fault = WindowsNameFault(name)) {
        return fault;
    }
    if (!IsPlainMemberName(field)) {
        return "the name is a device name";
    }
    return nullptr;
}

bool FileNameOf(const std::string& raw, const NameStyle& style, std::string* name,
                std::string* why) {
    if (!ContainsNonAscii(raw)) {
        *name = raw;
    } else if (style.raw) {
#ifdef _WIN32
        // Windows names are text: the bytes as they are mean the system's code page, as
        // they do to the setup library's ANSI calls.
        if (!FromCodePage(raw, CP_ACP, name)) {
            *why = "the name has a byte that is no character in the system's code page";
            return false;
        }
#else
        *name = raw;
#endif
    } else {
        bool ok = style.codePage == 1252 ? FromCp1252(raw, name)
                                         : FromCodePage(raw, style.codePage, name);
        if (!ok) {
            *why = "the name has a byte that is no character in code page " +
                   std::to_string(style.codePage) + " (choose another with --codepage)";
            return false;
        }
    }
    if (style.lower) {
        *name = LowerUtf8(*name);
    }
    return true;
}

std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        uint32_t cp;
        bool valid = NextCodePoint(text, &i, &cp);
        if (valid && cp == '\\') {
            out += "\\\\";
        } else if (!valid || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            if (valid && cp >= 0x80) {
                out += "\\u00";
                out.push_back(kHex[cp >> 4]);
                out.push_back(kHex[cp & 15]);
            } else {
                out += "\\x";
                out.push_back(kHex[(cp >> 4) & 15]);
                out.push_back(kHex[cp & 15]);
            }
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

bool MatchesPattern(const std::string& pattern, const std::string& name) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    size_t p = 0, n = 0;
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || WindowsNameFault(name) != nullptr)
        return false;
    // Device names are the library's rule; it looks at names of member size only, and a
    // device name with an extension longer than that is no device.
    if (name.size() < SQ_NAME_FIELD_SIZE) {
        char field[SQ_NAME_FIELD_SIZE] = {};
        std::memcpy(field, name.data(), name.size());
        return IsPlainMemberName(field) != 0;
    }
    return true;
}
