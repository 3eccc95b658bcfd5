// SPDX-License-Identifier: MIT
// lsz list: one line per member and totals, bare names with -s, or one JSON document.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "lsz/cmd/commands.h"
#include "lsz/exit_codes.h"
#include "lsz/diagnostics.h"
#include "lsz/progress.h"
#include "lsz/walk/member_walk.h"

namespace {

// Version of the JSON document's layout; raised whenever a field changes meaning or goes.
constexpr int kJsonFormat = 1;

const char* MethodName(uint16_t method) {
    switch (method) {
    case SQ_METHOD_STORED:
        return "stored";
    case SQ_METHOD_EXPLODED:
        return "exploded";
    case SQ_METHOD_LZ_PACKED:
        return "lz";
    default:
        return "unknown";
    }
}

// Space saved, in whole percent, as other archivers show it.
int SavedPercent(uint64_t size, uint64_t stored) {
    if (size == 0 || stored >= size) {
        return 0;
    }
    return static_cast<int>((size - stored) * 100 / size);
}

struct ListedMember {
    StreamMember member;
    MemberName name;
    MemberResult result;

    // An archive member's CRC-32 is in its header; an LZ packed file keeps none, so its
    // listing shows that of what it unpacked to, when it unpacked whole.
    std::string Crc() const {
        const bool known = !member.IsLz() || result.outcome == SQ_OUTCOME_OK;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X",
                      member.IsLz() ? result.crc : member.header.storedCrc);
        return known ? crc : "";
    }
};

struct ListTotals {
    uint64_t size = 0;
    uint64_t stored = 0;
    int members = 0;
};

void PrintTableHead() {
    std::printf("%10s %10s %-8s %5s %-19s %-8s  %s\n", "Size", "Stored", "Method", "Saved",
                "Date       Time", "CRC-32", "Name");
    std::printf("---------- ---------- -------- ----- ------------------- --------  ----\n");
}

void PrintTableLine(const ListedMember& m) {
    const MemberHeader& h = m.member.header;
    std::string size = m.result.outcome == SQ_OUTCOME_OK ? std::to_string(m.result.size) : "?";
    std::string crc = m.Crc();
    std::printf("%10s %10u %-8s %4d%% %-19s %-8s  %s\n", size.c_str(), h.storedSize,
                MethodName(h.method), SavedPercent(m.result.size, h.storedSize),
                FormatDosDateTime(h.dosDate, h.dosTime).c_str(), crc.empty() ? "?" : crc.c_str(),
                Printable(m.name.Shown()).c_str());
}

void PrintTableTotals(const ListTotals& t) {
    std::printf("---------- ----------          -----\n");
    std::printf("%10llu %10llu %-8s %4d%% %d member%s\n", static_cast<unsigned long long>(t.size),
                static_cast<unsigned long long>(t.stored), "", SavedPercent(t.size, t.stored),
                t.members, t.members == 1 ? "" : "s");
}

nlohmann::json MemberJson(const ListedMember& m) {
    const MemberHeader& h = m.member.header;
    std::string when = FormatDosDateTime(h.dosDate, h.dosTime);
    nlohmann::json j = {
        {"name", m.name.Shown()},
        {"size", m.result.size},
        {"storedSize", h.storedSize},
        {"method", MethodName(h.method)},
        {"savedPercent", SavedPercent(m.result.size, h.storedSize)},
        {"date", when.substr(0, 10)},
        {"time", when.substr(11)},
        {"crc32", m.Crc()},
        {"status", m.result.outcome == SQ_OUTCOME_OK ? "ok" : MemberCause(m.result)},
    };
    // The method as stored, for archive members (an unknown one is shown by its number).
    if (!m.member.IsLz()) {
        j["methodCode"] = h.method;
    }
    if (m.name.refused) {
        j["refused"] = m.name.why;
    }
    // How the encoder set up an explode stream: its first two bytes.
    if (h.method == SQ_METHOD_EXPLODED && m.result.headSize == 2) {
        const uint8_t mode = m.result.head[0], bits = m.result.head[1];
        j["literals"] = mode == 0 ? "binary" : mode == 1 ? "ascii" : "invalid";
        if (bits >= 4 && bits <= 6) {
            j["dictionary"] = 64u << bits;
        }
    }
    return j;
}

// Lists one archive or LZ packed file (an archive of one member, method "lz", stored in the
// packed file's size, dated by the packed file) into *doc (JSON) or onto standard output;
// returns its exit code.
int ListArchive(const std::string& given, const LszOptions& o, nlohmann::json* doc) {
    MemberWalk walk;
    int rc = walk.Open(given, o, o.quiet);
    const std::string& path = walk.path();
    nlohmann::json archive = {{"archive", path}, {"members", nlohmann::json::array()}};
    if (rc != LSZ_EXIT_OK) {
        archive["status"] = "error";
        doc->push_back(archive);
        return rc;
    }
    bool table = !o.json && !o.bare;
    if (table && !o.quiet) {
        std::printf("Archive: %s%s\n", Printable(path).c_str(),
                    walk.IsLzFile() ? " (LZ packed file)" : "");
    }
    if (table) {
        PrintTableHead();
    }
    ListTotals totals;
    ListedMember m;
    while (walk.Next(&m.member)) {
        m.name = NameMember(m.member, o.names);
        // The header holds no unpacked size: decoding is the only way to know it.
        m.result = walk.Decode(nullptr);
        if (m.result.outcome != SQ_OUTCOME_OK) {
            Complain(path, m.name.Shown(), MemberCause(m.result));
            rc = WorseExit(rc, ExitCodeOf(m.result.outcome));
        }
        totals.size += m.result.size;
        totals.stored += m.member.header.storedSize;
        ++totals.members;
        if (o.json) {
            archive["members"].push_back(MemberJson(m));
        } else if (o.bare) {
            std::printf("%s\n", Printable(m.name.Shown()).c_str());
        } else {
            PrintTableLine(m);
        }
    }
    rc = WorseExit(rc, walk.Finish());
    if (table) {
        PrintTableTotals(totals);
    }
    archive["status"] = SqOutcomeCause(walk.End());
    archive["totals"] = {{"members", totals.members},
                         {"size", totals.size},
                         {"storedSize", totals.stored},
                         {"savedPercent", SavedPercent(totals.size, totals.stored)}};
    doc->push_back(archive);
    return rc;
}

// JSON leaves DEL and the C1 controls raw inside strings; a terminal showing the document
// could act on them, so they become \u escapes (the only place such bytes occur is a string).
std::string EscapeJsonControls(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
            const unsigned code = c == 0x7F ? 0x7F : next;
            out += "\\u00";
            out.push_back(kHex[code >> 4]);
            out.push_back(kHex[code & 15]);
            i += c == 0x7F ? 0 : 1;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace

int RunList(const LszOptions& o) {
    nlohmann::json archives = nlohmann::json::array();
    int rc = LSZ_EXIT_OK;
    for (size_t i = 0; i < o.archives.size(); ++i) {
        if (i > 0 && !o.json && !o.bare) {
            std::printf("\n");
        }
        rc = WorseExit(rc, ListArchive(o.archives[i], o, &archives));
    }
    if (o.json) {
        nlohmann::json doc = {{"format", kJsonFormat}, {"archives", archives}};
        // Names that are not UTF-8 (--raw-names) are written with U+FFFD for the bad bytes,
        // so the document stays valid JSON.
        std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::printf("%s\n", EscapeJsonControls(text).c_str());
    }
    return rc;
}
