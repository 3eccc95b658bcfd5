// SPDX-License-Identifier: MIT
// Files written beside their final name and renamed over it once complete, so that a failed
// run leaves an older file of that name as it was: archives, LZ packed files, images, and the
// library's writer.
#ifndef LSZ_BESIDE_H
#define LSZ_BESIDE_H

#include <cstdio>
#include <string>

// The last component of path, and the folder before it ("." when there is none); both
// separators count, since lsz.exe is given Windows paths.
std::string BaseName(const std::string& path);
std::string DirName(const std::string& path);

// The folder of the running program, where its installed files are found relative to it
// ("." when the system does not say).
std::string SelfDirectory();

// A new, empty file in folder dir, made exclusively (never through a link), readable as any
// new file of the user, and open for writing through the descriptor that made it, so no one
// can put anything else under its name in between. Null with errno set when it cannot be.
FILE* OpenTempIn(const std::string& dir, std::string* temp);

// Moves from over to, replacing a file of that name; errno says why when it fails.
bool MoveOver(const std::string& from, const std::string& to);

#endif
