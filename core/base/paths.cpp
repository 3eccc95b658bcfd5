// SPDX-License-Identifier: MIT
#include "base/paths.h"

#include "base/text.h"

char* AppendBackslash(char* path) {
    int n = TextLength(path);
    // Room is needed for the backslash and the NUL: a 255-character path gives n + 1 = 256, not
    // below SQ_PATH_SIZE, and stays unchanged; an empty path becomes a lone backslash.
    if ((n == 0 || path[n - 1] != '\\') && n + 1 < SQ_PATH_SIZE) {
        path[n] = '\\';
        path[n + 1] = 0;
    }
    return path;
}

char* JoinPath(char* out, const char* dir, const char* name) {
    return JoinPathIn(out, SQ_PATH_SIZE, dir, name);
}

char* JoinPathIn(char* out, int size, const char* dir, const char* name) {
    int dirLength = TextLength(dir);
    int nameLength = TextLength(name);
    // No separator when either part is empty or dir already ends in one, so "A:\\" plus
    // "SETUP.LST" gives start 3.
    int separator = dirLength > 0 && nameLength > 0 && dir[dirLength - 1] != '\\';
    int start = dirLength + separator;
    // start + nameLength is the result's length and must leave a byte for the NUL: 250 + 1 + 4 =
    // 255 fits in 256, while 250 + 1 + 5 does not.
    if (start + nameLength >= size) {
        out[0] = 0;
        return 0;
    }
    // out may be dir or name itself: name moves first, from its end (it can only move right),
    // then dir, which stays where it is.
    for (int i = nameLength; i >= 0; --i)
        out[start + i] = name[i];
    if (separator)
        out[dirLength] = '\\';
    for (int i = 0; i < dirLength; ++i)
        out[i] = dir[i];
    return out;
}

char* SplitPath(char* out, const char* path, int selector) {
    // Working on a copy lets out alias path and leaves path untouched; a path over 255 characters
    // is cut by CopyText.
    char copy[SQ_PATH_SIZE];
    CopyText(copy, sizeof copy, path);
    const char* extension = "";
    int lastDot = -1;
    for (int i = 0; copy[i] != 0; ++i) {
        if (copy[i] == '.')
            lastDot = i;
    }
    if (lastDot >= 0) {
        copy[lastDot] = 0;
        extension = copy + lastDot + 1;
    }
    int lastSlash = -1;
    for (int i = 0; copy[i] != 0; ++i) {
        if (copy[i] == '\\')
            lastSlash = i;
    }
    const char* baseName = copy;
    const char* directory = "";
    if (lastSlash >= 0) {
        copy[lastSlash] = 0;
        baseName = copy + lastSlash + 1;
        directory = copy;
    }
    if (selector & SPLIT_BASE_NAME)
        CopyText(out, SQ_PATH_SIZE, baseName);
    else if (selector & SPLIT_EXTENSION)
        CopyText(out, SQ_PATH_SIZE, extension);
    else if (selector & SPLIT_DIRECTORY)
        CopyText(out, SQ_PATH_SIZE, directory);
    return out;
}
