// SPDX-License-Identifier: MIT
/*
 * sq.h - libsq, the library of the Orvello setup tools: reads, checks, extracts and writes
 * .LSZ setup archives (stored and imploded members, CRC-32, DOS times) and files packed in
 * the platform's LZ format (such as MFC30.DL_), which it reads as an archive of one member.
 *
 * Conventions
 *  - Every function returns an sq_status (0 for success, see below) unless it says otherwise.
 *    sq_strerror() gives a short English text for any status.
 *  - Handles (sq_reader, sq_writer) are opaque. A handle may be used from one thread at a
 *    time; different handles may be used from different threads at once. A handle that was
 *    closed is refused with SQ_BAD_HANDLE by every function (the library remembers which
 *    handles are open; it never touches a closed one).
 *  - Records the caller allocates (sq_options, sq_write_options, sq_member) begin with their
 *    size and the API version the caller was built against: fill them with the matching
 *    *_init function. A record whose size or version does not match this library is refused
 *    with SQ_VERSION_MISMATCH, as zlib refuses a z_stream of another size.
 *  - Strings the library returns belong to the handle and stay valid until the next call on
 *    it that the function names, or until it is closed. Names are UTF-8 unless said otherwise.
 *  - Nothing is printed; every failure comes back as a status, with its cause in words from
 *    sq_reader_cause() / sq_writer_cause().
 *  - Input is taken to be hostile: extraction never writes outside the destination directory
 *    and never through a link or hard link in it; every member goes to a new temporary file
 *    there and is renamed into place only after it passed its check.
 */
#ifndef SQ_H
#define SQ_H

#include <stddef.h>
#include <stdint.h>

#if defined(SQ_BUILDING_LIBRARY) && defined(__GNUC__)
#define SQ_API __attribute__((visibility("default")))
#else
#define SQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header's records and calls; raised whenever a record changes. */
#define SQ_API_VERSION 1

/* Status codes. 0 to 14 are what became of an archive or a member; the rest are the API's. */
typedef enum sq_status {
    SQ_OK = 0,
    SQ_CANNOT_OPEN = 1,       /* the input cannot be opened */
    SQ_NOT_ARCHIVE = 2,       /* neither an archive nor an LZ packed file */
    SQ_NO_MEMORY = 3,         /* memory is short */
    SQ_READ_FAILED = 4,       /* reading the input failed */
    SQ_UNSAFE_NAME = 5,       /* a member's name is not a plain file name: refused */
    SQ_UNKNOWN_METHOD = 6,    /* neither stored nor imploded; the archive ends after it */
    SQ_DAMAGED_DATA = 7,      /* the compressed data are damaged */
    SQ_CRC_MISMATCH = 8,      /* the stored bytes do not match the member's CRC-32 */
    SQ_DATA_CUT_SHORT = 9,    /* the input ends inside the member's data */
    SQ_HEADER_CUT_SHORT = 10, /* bytes after the last member, too few for a header */
    SQ_BEYOND_LIMIT = 11,     /* a member's size reaches past the 2 GiB an archive may hold */
    SQ_CANNOT_CREATE = 12,    /* an output file or directory cannot be created */
    SQ_WRITE_FAILED = 13,     /* writing an output failed */
    SQ_NO_OUTPUT_NAME = 14,   /* reserved: not an archive, and no name to copy it to */
    SQ_END = 100,             /* sq_next: no more members */
    SQ_INVALID_ARGUMENT = 101,
    SQ_BAD_HANDLE = 102,       /* a null handle, or one that was closed */
    SQ_VERSION_MISMATCH = 103, /* a record of another size or API version */
    SQ_BAD_NAME = 104,         /* the member's name cannot become a file here (see the cause) */
    SQ_EXISTS = 105,           /* the file exists and SQ_EXTRACT_KEEP_EXISTING was given */
    SQ_NO_MEMBER = 106,        /* no current member: sq_next was not called or it ended */
    SQ_TOO_BIG = 107           /* more than the format can hold */
} sq_status;

/* The library's version, "MAJOR.MINOR.PATCH". */
SQ_API const char* sq_version(void);

/* A short English text for a status, such as "CRC-32 mismatch". Never null; static. */
SQ_API const char* sq_strerror(int status);

/* ---- Reading ------------------------------------------------------------------------- */

typedef struct sq_reader sq_reader;

typedef struct sq_options {
    uint32_t struct_size; /* sizeof(sq_options), set by sq_options_init */
    uint32_t api_version; /* SQ_API_VERSION, set by sq_options_init */
    int code_page;        /* of name bytes 0x80-0xFF in the input: 1252 (default), 850, ... */
    int raw_names;        /* nonzero: names keep their stored bytes, unconverted */
    const char* lz_name;  /* the member name of an LZ packed file opened from memory or
                             callbacks; by path the file's own name stands for it, its last
                             '_' replaced by the character the header keeps, in the case of
                             the rest of the name (mfc30.dl_ gives mfc30.dll). Copied. */
} sq_options;

/* Fills o with the defaults of this header's version. */
SQ_API void sq_options_init(sq_options* o);

/* Opens an archive or an LZ packed file. o may be null for the defaults. On success *out is
 * a new handle (close it with sq_close); on failure *out is null and the status says why. */
SQ_API int sq_open_path(const char* path, const sq_options* o, sq_reader** out);

/* The same over size bytes at data, which must stay valid and unchanged until sq_close. */
SQ_API int sq_open_memory(const void* data, size_t size, const sq_options* o, sq_reader** out);

/* The same over the caller's input. read stores up to size bytes at buffer and returns the
 * count, 0 at the end, or a negative value on failure; seek moves to an absolute offset and
 * returns 0, or nonzero on failure. Both are called with param, only from within the calls
 * of this API on the handle (sq_read may call them from a thread of its own while it runs,
 * never two at once), until sq_close. */
typedef int64_t (*sq_read_fn)(void* param, void* buffer, size_t size);
typedef int (*sq_seek_fn)(void* param, uint64_t offset);
SQ_API int sq_open_callbacks(sq_read_fn read, sq_seek_fn seek, void* param, const sq_options* o,
                             sq_reader** out);

/* Closes the handle and frees everything it holds; the handle is refused from then on. */
SQ_API int sq_close(sq_reader* r);

enum { SQ_KIND_ARCHIVE = 1, SQ_KIND_LZ = 2 };
/* SQ_KIND_ARCHIVE or SQ_KIND_LZ; 0 for a bad handle. */
SQ_API int sq_reader_kind(const sq_reader* r);

enum {
    SQ_STORED = 1,
    SQ_IMPLODED = 2,
    SQ_LZ_PACKED = 256 /* the one member of an LZ packed file */
};

typedef struct sq_member {
    uint32_t struct_size;    /* sizeof(sq_member), set by sq_member_init */
    uint32_t api_version;    /* SQ_API_VERSION, set by sq_member_init */
    const char* stored_name; /* the name's bytes as stored (NUL-terminated) */
    const char* name;        /* converted to UTF-8 from the code page; null when it cannot
                                become a file (name_status says why) */
    int name_status;         /* SQ_OK, SQ_UNSAFE_NAME or SQ_BAD_NAME */
    int header_status;       /* SQ_OK, SQ_UNSAFE_NAME or SQ_UNKNOWN_METHOD */
    int method;              /* SQ_STORED, SQ_IMPLODED, SQ_LZ_PACKED, or the stored
                                value when unknown */
    uint64_t stored_size;    /* bytes of data in the input */
    uint64_t size;           /* the size it unpacks to: known for LZ files and stored
                                members; for imploded ones 0 until it was read or tested */
    uint32_t crc32;          /* the stored CRC-32 (0 when none is stored) */
    uint16_t dos_date;       /* as stored; 0 for an LZ file opened from memory/callbacks */
    uint16_t dos_time;
} sq_member;

/* Fills m for this header's version. */
SQ_API void sq_member_init(sq_member* m);

/* Steps to the next member and describes it in m (whose strings stay valid until the next
 * sq_next or sq_close). Returns SQ_OK, SQ_END when the input has no more members, or the
 * status of damage that ended the archive there (SQ_HEADER_CUT_SHORT, SQ_BEYOND_LIMIT,
 * SQ_UNKNOWN_METHOD, SQ_DATA_CUT_SHORT, SQ_READ_FAILED), after which it returns SQ_END. */
SQ_API int sq_next(sq_reader* r, sq_member* m);

/* Describes the current member in m again: its size is known once it was read or tested. */
SQ_API int sq_stat(sq_reader* r, sq_member* m);

/* Reads the current member's bytes into buffer, up to size; *got is the count, 0 at the end
 * of the member. The check (CRC-32, the stream's end) is made when the end is reached: the
 * call that would give 0 returns the member's status instead of SQ_OK when it failed. */
SQ_API int sq_read(sq_reader* r, void* buffer, size_t size, size_t* got);

/* Decodes the current member and checks it, writing nothing. Returns its status. */
SQ_API int sq_test(sq_reader* r);

enum {
    SQ_EXTRACT_KEEP_EXISTING = 1, /* an existing file of the name is kept (SQ_EXISTS) */
    SQ_EXTRACT_KEEP_BROKEN = 2,   /* a member that fails its check is kept, not removed */
    SQ_EXTRACT_UTC_TIMES = 4,     /* set the stored time as UTC, as the Windows library does,
                                     rather than as local time */
    SQ_EXTRACT_LOWERCASE = 8      /* lowercase the file's name */
};

/* Extracts the current member into dir (created when missing): to a new temporary file
 * there, renamed over the member's name once it passed its check; a member that fails is
 * removed unless SQ_EXTRACT_KEEP_BROKEN. Returns the member's status (or SQ_BAD_NAME,
 * SQ_EXISTS, SQ_CANNOT_CREATE, SQ_WRITE_FAILED). */
SQ_API int sq_extract(sq_reader* r, const char* dir, int flags);

/* Extracts every member from the current position on into dir and goes on past members that
 * fail. Returns SQ_OK when all were extracted, else the status of the first that was not (or
 * of damage that ended the archive); *extracted and *failed (either may be null) count them. */
SQ_API int sq_extract_all(sq_reader* r, const char* dir, int flags, unsigned* extracted,
                          unsigned* failed);

/* The cause of the last status other than SQ_OK and SQ_END on this handle, in words, as lsz
 * prints it ("CRC-32 mismatch", "damaged compressed data (stream ends before its end
 * marker)", "cannot create the output file: Permission denied"); "" when there is none.
 * Valid until the next call on the handle. */
SQ_API const char* sq_reader_cause(const sq_reader* r);

/* ---- Writing ------------------------------------------------------------------------- */

typedef struct sq_writer sq_writer;

enum { SQ_LITERALS_AUTO = -1, SQ_LITERALS_BINARY = 0, SQ_LITERALS_ASCII = 1 };

typedef struct sq_write_options {
    uint32_t struct_size; /* sizeof(sq_write_options), set by sq_write_options_init */
    uint32_t api_version; /* SQ_API_VERSION, set by sq_write_options_init */
    int level;            /* 0 stores; 1-3 fast, 4-6 (default 6) cheapest parse, 7-9 best */
    int literal_mode;     /* SQ_LITERALS_*: AUTO chooses by the data */
    int window_bits;      /* 10, 11 or 12: a window of 1, 2 or 4 KB (default 12) */
    int utc_times;        /* nonzero: store file times as UTC clock time, not local time */
} sq_write_options;

SQ_API void sq_write_options_init(sq_write_options* o);

/* Starts an archive at path: it is written beside path and renamed over it by a successful
 * sq_writer_close, so a failed run leaves an older file of that name as it was. */
SQ_API int sq_writer_open(const char* path, const sq_write_options* o, sq_writer** out);

/* Appends the file at path as member name (1 to 18 bytes as they are to be stored: a plain
 * file name in the archive's code page). The file is streamed in blocks, in bounded memory;
 * its modification time is stored. A refused name, a duplicate or an archive that would grow
 * past 2 GiB gives SQ_BAD_NAME or SQ_TOO_BIG and leaves the archive as it was. */
SQ_API int sq_writer_add_file(sq_writer* w, const char* name, const char* file_path);

/* Appends size bytes at data as member name, dated dos_date/dos_time. */
SQ_API int sq_writer_add_memory(sq_writer* w, const char* name, const void* data, size_t size,
                                uint16_t dos_date, uint16_t dos_time);

/* commit nonzero: finishes the archive and renames it into place; zero: removes what was
 * written. Frees the handle either way. */
SQ_API int sq_writer_close(sq_writer* w, int commit);

/* The cause of the last failure on the writer, in words; "" when there is none. */
SQ_API const char* sq_writer_cause(const sq_writer* w);

/* Packs the file at in_path into out_path in the platform's LZ format (what its expander
 * takes, with the last character of in_path's name in the header), written beside out_path
 * and renamed over it when complete. */
SQ_API int sq_lz_pack_file(const char* in_path, const char* out_path);

#ifdef __cplusplus
}
#endif

#endif /* SQ_H */
