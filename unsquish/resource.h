// SPDX-License-Identifier: MIT
// String ids of UNSQUISH.DLL, shared by the resource script and the library.
#ifndef UNSQUISH_RESOURCE_H
#define UNSQUISH_RESOURCE_H

#define IDS_CANNOT_OPEN_SOURCE 13500
#define IDS_CANNOT_CREATE_OUTPUT 13501
#define IDS_CAPTION 13502
#define IDS_INTERNAL_ERROR 13504
#define IDS_OUT_OF_MEMORY 13505

#endif
