/* zlib's own adler32.c, with its two checksum entry points renamed: the names
 * adler32 and adler32_z are answered by checksum_routes.c, which calls these
 * for the inputs they are faster on. The combine function keeps its name. */
#include "zlib.h"

#undef adler32
#undef adler32_z
#define adler32 zqtx_zlib_adler32
#define adler32_z zqtx_zlib_adler32_z

#include "adler32.c"
