// SPDX-License-Identifier: MIT
// An archive cut at every length, through the in-memory layer and through real files: each
// member whose header is whole gets a file holding a prefix of its content, a member whose
// data are cut short is reported, nothing after the cut is made up, and every call ends
// with its files closed and its memory released.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/extract.h"
#include "memory_system.h"
#include "sandbox.h"

namespace {

struct Laid {
    std::string name;
    std::string content; // what the member unpacks to
    bool stored;
    size_t dataPos; // first data byte in the archive
    size_t end;     // one past its last data byte
};

struct Layout {
    Bytes archive;
    std::vector<Laid> members;
};

Layout MakeLayout() {
    std::string text;
    for (int i = 0; text.size() < 300; ++i)
        text += "line " + std::to_string(i) + " of the readme\r\n";
    std::vector<ArchiveMember> members = {
        {"A.TXT", 1, ToBytes(text)},
        {"B.TXT", 2, LiteralStream("packed member, literal codes")},
        {"C.TXT", 1, {}},
        {"D.TXT", 2, LiteralStream("last")}};
    Layout layout{BuildArchive(members), {}};
    size_t pos = SQ_SIGNATURE_SIZE;
    const std::string contents[] = {text, "packed member, literal codes", "", "last"};
    for (size_t i = 0; i < members.size(); ++i) {
        size_t data = pos + SQ_HEADER_SIZE;
        layout.members.push_back({members[i].name, contents[i], members[i].method == 1, data,
                                  data + members[i].data.size()});
        pos = data + members[i].data.size();
    }
    return layout;
}

// What a cut at `cut` bytes must leave: the members whose header is whole, and how many of
// them are reported (at most one: the walk cannot go past a member whose data are cut).
struct Expected {
    std::vector<const Laid*> present;
    size_t reported = 0;
};

Expected ExpectedAfterCut(const Layout& layout, size_t cut) {
    Expected e;
    for (const Laid& m : layout.members) {
        if (cut < m.dataPos)
            break;
        e.present.push_back(&m);
        if (cut < m.end) {
            e.reported = 1;
            break;
        }
    }
    return e;
}

// A file's content after the cut: a prefix of the member's content, all of it when the
// member is whole, exactly the bytes present for a stored member.
void CheckContent(const Laid& m, size_t cut, const std::string& got) {
    ASSERT_LE(got.size(), m.content.size()) << m.name << " cut " << cut;
    EXPECT_EQ(got, m.content.substr(0, got.size())) << m.name << " cut " << cut;
    if (cut >= m.end) {
        EXPECT_EQ(got, m.content) << m.name << " cut " << cut;
    } else if (m.stored) {
        EXPECT_EQ(got.size(), cut - m.dataPos) << m.name << " cut " << cut;
    }
}

TEST(CutArchive, InMemoryEveryLength) {
    const Layout layout = MakeLayout();
    for (size_t cut = 0; cut <= layout.archive.size(); ++cut) {
        MemorySystem m;
        m.dirs.insert("A:");
        m.dirs.insert("C:\\STAGE");
        m.files["A:\\SETUP.LSZ"].data.assign(layout.archive.begin(), layout.archive.begin() + cut);
        int32_t result = SqExtract(m.table(), "A:\\", "C:\\STAGE", "SETUP", "PLAIN.TXT");
        ASSERT_EQ(m.openHandles, 0) << "cut " << cut;
        ASSERT_EQ(m.liveBlocks, 0) << "cut " << cut;
        EXPECT_EQ(result, 1) << "cut " << cut;
        if (cut < SQ_SIGNATURE_SIZE) {
            // Too short for the signature: a plain file, copied whole to the alternate name.
            EXPECT_EQ(m.text("C:\\STAGE\\PLAIN.TXT"),
                      std::string(layout.archive.begin(), layout.archive.begin() + cut));
            EXPECT_TRUE(m.messages.empty());
            continue;
        }
        Expected e = ExpectedAfterCut(layout, cut);
        EXPECT_EQ(m.files.size(), 1 + e.present.size()) << "cut " << cut;
        for (const Laid* member : e.present)
            CheckContent(*member, cut, m.text("C:\\STAGE\\" + member->name));
        EXPECT_EQ(m.messages.size(), e.reported) << "cut " << cut;
        for (const Message& message : m.messages) {
            EXPECT_EQ(message.subject, "A:\\SETUP.LSZ");
            EXPECT_TRUE(message.outcome == SQ_OUTCOME_DATA_CUT_SHORT ||
                        message.outcome == SQ_OUTCOME_DECODER_FAILED)
                << SqOutcomeCause(message.outcome) << ", cut " << cut;
        }
    }
}

TEST(CutArchive, OnRealFilesEveryLength) {
    const Layout layout = MakeLayout();
    const int descriptors = OpenDescriptorCount();
    for (size_t cut = SQ_SIGNATURE_SIZE; cut <= layout.archive.size(); ++cut) {
        Sandbox box;
        box.WriteArchive(Bytes(layout.archive.begin(), layout.archive.begin() + cut));
        EXPECT_EQ(box.Extract(), 1) << "cut " << cut;
        ASSERT_EQ(OpenDescriptorCount(), descriptors) << "cut " << cut;
        Expected e = ExpectedAfterCut(layout, cut);
        std::set<std::string> expected = {"src/SETUP.LSZ"};
        for (const Laid* member : e.present) {
            expected.insert("dest/stage/" + member->name);
            CheckContent(*member, cut, box.Read("dest/stage/" + member->name));
        }
        EXPECT_EQ(box.Listing(), expected) << "cut " << cut;
        EXPECT_EQ(box.messages.size(), e.reported) << "cut " << cut;
    }
}

} // namespace
