// SPDX-License-Identifier: MIT
// `lsz stage --test --json MEDIUM...` and `lsz stage MEDIUM...`: a collection of media
// (directories and images) checked in one run, each medium on its own thread with -j, the
// results in the order given, the exit code the worst of them.
#ifndef TOOLS_LSZ_IMAGE_COLLECTION_H
#define TOOLS_LSZ_IMAGE_COLLECTION_H

#include "lsz/cmd/media.h"

int RunStageCollection(const StageOptions& o);

#endif
