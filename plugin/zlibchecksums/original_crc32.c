/* zlib's own crc32.c, with its two checksum entry points renamed: the names
 * crc32 and crc32_z are answered by checksum_routes.c, which calls these for
 * the inputs they are faster on. The combine and table functions keep theirs. */
#include "zlib.h"

#undef crc32
#undef crc32_z
#define crc32 zqtx_zlib_crc32
#define crc32_z zqtx_zlib_crc32_z

#include "crc32.c"
