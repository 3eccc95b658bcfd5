// SPDX-License-Identifier: MIT
#include "lsz/image/medium_image.h"

#include <deque>
#include <set>

namespace {

// Enough for any medium of the era; a folder tree that goes on past it is hostile.
constexpr size_t kMaxFoldersSearched = 4096;

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

std::string UpperText(std::string s) {
    for (char& c : s)
        c = Upper(c);
    return s;
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The entry of entries named name, without regard to case; the exact name wins.
const ImageEntry* Pick(const std::vector<ImageEntry>& entries, const std::string& name) {
    const ImageEntry* found = nullptr;
    for (const ImageEntry& e : entries) {
        if (e.name == name)
            return &e;
        if (found == nullptr && SameNoCase(e.name, name))
            found = &e;
    }
    return found;
}

// Splits a path at '\' and '/'; false when a part is empty, "." or "..".
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts->push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

} // namespace

std::string MediumImage::Find(const std::string& name) {
    std::vector<std::string> parts;
    if (!SplitPath(name, &parts))
        return "";
    std::string folder = folder_;
    std::vector<ImageEntry> entries;
    std::string err;
    for (size_t i = 0; i < parts.size(); ++i) {
        entries.clear();
        if (!List(folder, &entries, &err))
            return "";
        const ImageEntry* e = Pick(entries, parts[i]);
        bool last = i + 1 == parts.size();
        if (e == nullptr || e->dir != !last)
            return "";
        folder = Join(folder, e->name);
    }
    return folder;
}

bool MediumImage::ChooseFolder(const ImageOpenOptions& options, std::string* err) {
    std::vector<ImageEntry> entries;
    if (!options.folder.empty()) {
        std::string given = options.folder;
        while (!given.empty() && (given.back() == '/' || given.back() == '\\'))
            given.pop_back();
        while (!given.empty() && (given.front() == '/' || given.front() == '\\'))
            given.erase(0, 1);
        std::vector<std::string> parts;
        if (!given.empty() && !SplitPath(given, &parts)) {
            *err = "--path " + options.folder + ": not a folder of the image";
            return false;
        }
        std::string folder;
        for (const std::string& part : parts) {
            entries.clear();
            const ImageEntry* e = nullptr;
            if (List(folder, &entries, err))
                e = Pick(entries, part);
            if (e == nullptr || !e->dir) {
                *err = "--path " + options.folder + ": no such folder in the image";
                return false;
            }
            folder = Join(folder, e->name);
        }
        folder_ = folder;
    }
    // Breadth-first from the chosen folder (the root unless --path), so that the medium
    // nearest the top wins; a folder reached again (a loop, or one folder under two names)
    // is searched once.
    std::deque<std::string> queue{folder_};
    std::set<uint64_t> seen;
    size_t searched = 0;
    while (!queue.empty() && searched < kMaxFoldersSearched) {
        std::string folder = queue.front();
        queue.pop_front();
        ++searched;
        entries.clear();
        std::string listErr;
        if (!List(folder, &entries, &listErr))
            continue;
        std::string base;
        for (const ImageEntry& e : entries) {
            size_t dot = e.name.rfind('.');
            if (e.dir || dot == std::string::npos || !SameNoCase(e.name.substr(dot), ".EXE"))
                continue;
            std::string stem = e.name.substr(0, dot);
            const ImageEntry* list = Pick(entries, stem + ".LST");
            if (list == nullptr || list->dir)
                continue;
            // SETUP is the program's usual name; else the first pair in name order.
            if (base.empty() || SameNoCase(stem, "SETUP") ||
                (!SameNoCase(base, "SETUP") && UpperText(stem) < UpperText(base)))
                base = stem;
        }
        if (!base.empty()) {
            folder_ = folder;
            setupBase_ = base;
            return true;
        }
        if (!options.folder.empty())
            break; // a folder given is the medium's, with or without a program in it
        for (const ImageEntry& e : entries) {
            if (e.dir && seen.insert(e.id).second)
                queue.push_back(Join(folder, e.name));
        }
    }
    return true;
}
