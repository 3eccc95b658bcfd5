// SPDX-License-Identifier: MIT
// ISO 9660 images through libisofs: level 1 names (what the systems of the era read) plus a
// Joliet tree, every time set to one instant, the volume id given, so that the same files
// and SOURCE_DATE_EPOCH give the same bytes. libisofs reads each file when its turn comes
// and hands the image over in 2,048-byte blocks, which go straight to the output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
// libisofs.h uses the fixed-width types without including their header.
#include <stdint.h>
#include <sys/types.h>
// The copy of struct burn_source in libisofs.h: lsz reads the image itself, without libburn.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

#include "dest/beside.h"
#include "lsz/image/image_writer.h"

namespace {

std::string IsoError(int code) {
    char text[64];
    std::snprintf(text, sizeof text, "libisofs error %08X", static_cast<unsigned>(code));
    return text;
}

} // namespace

bool WriteIsoImage(const std::vector<ImageInput>& files, const std::string& volumeId,
                   const time_t* epoch, const std::string& output, std::string* err,
                   uint64_t capacity) {
    int r = iso_init();
    if (r < 0) {
        *err = "libisofs: " + IsoError(r);
        return false;
    }
    time_t when = epoch != nullptr ? *epoch : std::time(nullptr);
    IsoImage* image = nullptr;
    IsoWriteOpts* opts = nullptr;
    struct burn_source* source = nullptr;
    FILE* out = nullptr;
    std::string temp; // the image is written beside output, renamed over it when complete
    bool ok = false;
    do {
        if ((r = iso_image_new(volumeId.c_str(), &image)) < 0)
            break;
        iso_image_set_volume_id(image, volumeId.c_str());
        iso_image_set_application_id(image, "LSZ MEDIA");
        IsoDir* root = iso_image_get_root(image);
        iso_node_set_mtime(reinterpret_cast<IsoNode*>(root), when);
        iso_node_set_atime(reinterpret_cast<IsoNode*>(root), when);
        iso_node_set_ctime(reinterpret_cast<IsoNode*>(root), when);
        for (const ImageInput& in : files) {
            IsoNode* node = nullptr;
            if ((r = iso_tree_add_new_node(image, root, in.name.c_str(), in.path.c_str(), &node)) <
                0) {
                *err = in.path + ": cannot be added (" + IsoError(r) + ")";
                break;
            }
            time_t t = epoch != nullptr ? *epoch : in.mtime;
            iso_node_set_mtime(node, t);
            iso_node_set_atime(node, t);
            iso_node_set_ctime(node, t);
        }
        if (r < 0)
            break;
        if ((r = iso_write_opts_new(&opts, 0)) < 0)
            break;
        iso_write_opts_set_iso_level(opts, 1);
        iso_write_opts_set_joliet(opts, 1);
        // Level 1 names keep their ";1"; Joliet names, read by later systems, go without it.
        iso_write_opts_set_omit_version_numbers(opts, 2);
        iso_write_opts_set_rockridge(opts, 0);
        iso_write_opts_set_always_gmt(opts, 1);
        // The directory records carry the files' times (set above), not the time of writing.
        iso_write_opts_set_dir_rec_mtime(opts, 1 | 2 | 4);
        if (epoch != nullptr) {
            iso_write_opts_set_replace_timestamps(opts, 2);
            iso_write_opts_set_default_timestamp(opts, *epoch);
            // The volume's own times as a fixed text, free of the zone of the machine.
            struct tm t;
            gmtime_r(epoch, &t);
            char uuid[64];
            std::snprintf(uuid, sizeof uuid, "%04d%02d%02d%02d%02d%02d00", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
            iso_write_opts_set_pvd_times(opts, *epoch, *epoch, 0, 0, uuid);
        }
        if ((r = iso_image_create_burn_source(image, opts, &source)) < 0)
            break;
        // libisofs knows the image's size before it writes a block of it.
        uint64_t size = static_cast<uint64_t>(source->get_size(source));
        if (size > capacity) {
            *err = "the medium does not fit on a CD of " + std::to_string(capacity) +
                   " bytes: " + std::to_string(size - capacity) + " bytes missing";
            source->cancel(source);
            break;
        }
        out = OpenTempIn(DirName(output), &temp);
        if (out == nullptr) {
            *err = output + ": " + std::strerror(errno);
            source->cancel(source);
            break;
        }
        unsigned char block[2048];
        int n;
        bool written = true;
        while ((n = source->read_xt(source, block, sizeof block)) == sizeof block) {
            if (written && std::fwrite(block, 1, sizeof block, out) != sizeof block)
                written = false;
        }
        if (!written || std::fclose(out) != 0) {
            *err = output + ": " + std::strerror(errno);
            out = nullptr;
            break;
        }
        out = nullptr;
        if (n < 0) {
            *err = "libisofs could not make the image (" + IsoError(n) + ")";
            break;
        }
        if (!MoveOver(temp, output)) {
            *err = output + ": " + std::strerror(errno);
            break;
        }
        temp.clear();
        ok = true;
    } while (false);
    if (!ok && err->empty())
        *err = "libisofs: " + IsoError(r);
    if (out != nullptr)
        std::fclose(out);
    if (!temp.empty())
        std::remove(temp.c_str()); // an older image of that name stays as it was
    if (source != nullptr) {
        source->free_data(source);
        free(source);
    }
    if (opts != nullptr)
        iso_write_opts_free(opts);
    if (image != nullptr)
        iso_image_unref(image);
    iso_finish();
    return ok;
}
