// SPDX-License-Identifier: MIT
// Member names as they reach the user's file system and terminal: which names are refused,
// how their bytes become text, how they are shown, selected and lowercased.
#ifndef CORE_NAMES_NAMES_H
#define CORE_NAMES_NAMES_H

#include <string>

#include "archive/archive.h"

// Why a name cannot become a file, or nullptr when it can. Refused are the names the setup
// library refuses (not terminated, empty, dots and blanks only, device names, path
// separators) and what Windows cannot create either: control bytes, < > : " / \ | ? * and a
// trailing dot or space. The reason holds no member text, so it is safe to print.
const char* RefusedNameReason(const char field[SQ_NAME_FIELD_SIZE]);

// The name's bytes as stored (up to the NUL, or all 19 when there is none).
std::string RawMemberName(const char field[SQ_NAME_FIELD_SIZE]);

struct NameStyle {
    int codePage = 1252; // the code page of bytes 0x80 to 0xFF in the archive
    bool raw = false;    // keep the bytes as they are
    bool lower = false;  // lowercase the name
};

// The file name that a member becomes: its bytes read in the code page and written as UTF-8
// (unless raw), lowercased when asked. False when a byte has no character in the code page,
// with the reason in *why.
bool FileNameOf(const std::string& raw, const NameStyle& style, std::string* name,
                std::string* why);

// Whether names can be read in this code page here (1252 always: its table is built in).
bool CodePageKnown(int codePage);

// A code page as users write it: "850", "cp850", "CP1252", "windows-1251", "ibm437". False
// when the word names no code page number.
bool ParseCodePage(const std::string& word, int* codePage);

// The bytes that a file name (UTF-8 text) becomes in an archive whose names are in this code
// page, so that FileNameOf gives the same text back. False, with the reason in *why, when the
// text is not UTF-8 or holds a character that the code page has no byte for.
bool NameInCodePage(const std::string& text, int codePage, std::string* raw, std::string* why);

// The text with every letter lowercased, Latin, Greek and Cyrillic alike; bytes that are not
// UTF-8 are kept as they are.
std::string LowerUtf8(const std::string& text);

// Text safe to print to a terminal: control characters (C0, DEL, C1), bytes that are not
// UTF-8 and the backslash are written as escapes (\x1B, \\), so a name can never move the
// cursor, clear the screen or pass for another name.
std::string Printable(const std::string& text);

// True when name can be a file directly inside a directory on both Linux and Windows, at any
// length (a list file's target, an LZ packed file's name): not empty, not dots and blanks
// only, no path separator, drive colon, control character or character Windows refuses, no
// trailing dot or blank, not a DOS device name.
bool IsPlainFileName(const std::string& name);

// Shell-style match of a member name against a pattern of * and ?, without regard to case.
bool MatchesPattern(const std::string& pattern, const std::string& name);

#endif
