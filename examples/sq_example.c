// SPDX-License-Identifier: MIT
/* Lists an archive (or an LZ packed file) with libsq, or writes one member to standard
 * output: the smallest program outside the tree that uses the library.
 *
 *   sq_example ARCHIVE           one line per member: size, method, name
 *   sq_example ARCHIVE MEMBER    the member's bytes to standard output
 */
#include <sq.h>
#include <stdio.h>
#include <string.h>

static const char* MethodName(int method) {
    switch (method) {
    case SQ_STORED:
        return "stored";
    case SQ_IMPLODED:
        return "imploded";
    case SQ_LZ_PACKED:
        return "lz";
    default:
        return "unknown";
    }
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s ARCHIVE [MEMBER]\n", argv[0]);
        return 2;
    }
    sq_reader* r;
    int status = sq_open_path(argv[1], NULL, &r);
    if (status != SQ_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], sq_strerror(status));
        return 1;
    }
    int failed = 0;
    sq_member m;
    sq_member_init(&m);
    while ((status = sq_next(r, &m)) == SQ_OK) {
        const char* name = m.name ? m.name : m.stored_name;
        if (argc == 2) {
            status = sq_test(r); /* the size of an imploded member is known once decoded */
            sq_stat(r, &m);
            printf("%10llu %-8s %s%s\n", (unsigned long long)m.size, MethodName(m.method), name,
                   status == SQ_OK ? "" : "  (damaged)");
        } else if (strcmp(name, argv[2]) == 0) {
            char buffer[4096];
            size_t got;
            while ((status = sq_read(r, buffer, sizeof buffer, &got)) == SQ_OK && got > 0)
                fwrite(buffer, 1, got, stdout);
        } else {
            continue;
        }
        if (status != SQ_OK) {
            fprintf(stderr, "%s: %s: %s\n", argv[1], name, sq_reader_cause(r));
            failed = 1;
        }
    }
    if (status != SQ_END) {
        fprintf(stderr, "%s: %s\n", argv[1], sq_reader_cause(r));
        failed = 1;
    }
    sq_close(r);
    return failed;
}
