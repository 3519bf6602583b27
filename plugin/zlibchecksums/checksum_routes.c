/* zlib's adler32, adler32_z, crc32 and crc32_z, answered by libdeflate's faster
 * code from the lengths on which it is faster, and by zlib's own code below them.
 * zlib's inflate, deflate and gzip code call these for every stream they check, and
 * the plug-in's checksum members call them too, so all take one route, with the
 * same results as zlib's own code.
 *
 * Built twice: into the plug-in's zlib under zlib's own names, and for the tests
 * with zlib's Z_PREFIX (z_adler32, ...), beside the plain zlib they compare with. */
#include <stddef.h>

#include "libdeflate.h"
#include "zlib.h"

uLong ZEXPORT zqtx_zlib_adler32_z(uLong adler, const Bytef *buf, z_size_t len);
uLong ZEXPORT zqtx_zlib_crc32_z(uLong crc, const unsigned char FAR *buf, z_size_t len);

/* The cut-overs, the one place they are set: libdeflate from these lengths on.
 * Below 64 bytes libdeflate's Adler-32 runs a byte loop, slower than zlib's on i686;
 * from 64 its vector loop is faster on x86-64 and i686 alike. Below 16 bytes both
 * CRC-32s run a byte loop; from 16 libdeflate's is several times as fast. How they
 * were measured, and the figures: docs/performance.md, "Where the checksums change
 * library". */
#define ZQTX_ADLER32_LIBDEFLATE_FROM 64
#define ZQTX_CRC32_LIBDEFLATE_FROM 16

#define ZQTX_ADLER_BASE 65521U /* the largest prime below 65,536 */

/* zlib leaves shorter results of invalid starts not fully reduced (see below). */
typedef char zqtx_adler32_cut_over_is_16_or_more[ZQTX_ADLER32_LIBDEFLATE_FROM >= 16 ? 1 : -1];

/* Left in the binary for the benchmark, which reads it to say what zlib's own checks
 * ran and refuses to report a plug-in without it (bench/report.cpp). It sits in the
 * file that defines zlib's checksum names, so it is there exactly when they are. */
#define ZQTX_ROUTE_TEXT(adler, crc) \
  "zlibqtx checksum route: adler32 from " #adler ", crc32 from " #crc ", libdeflate "
#define ZQTX_ROUTE_TEXT_OF(adler, crc) ZQTX_ROUTE_TEXT(adler, crc)
__attribute__((used)) const char zqtx_checksum_route[] = ZQTX_ROUTE_TEXT_OF(
    ZQTX_ADLER32_LIBDEFLATE_FROM, ZQTX_CRC32_LIBDEFLATE_FROM) LIBDEFLATE_VERSION_STRING;

/* A start whose halves are 65,521 or more is no Adler-32 value; zlib takes it and
 * reduces it as it goes. From 16 bytes on zlib's result is fully reduced, so it
 * equals the checksum continued from the reduced halves, which libdeflate computes.
 * A null buffer gets zlib's answer (the initial value). */
uLong ZEXPORT adler32_z(uLong adler, const Bytef *buf, z_size_t len) {
  if (buf == Z_NULL || len < ZQTX_ADLER32_LIBDEFLATE_FROM)
    return zqtx_zlib_adler32_z(adler, buf, len);
  {
    const unsigned sum1 = (unsigned)(adler & 0xffff) % ZQTX_ADLER_BASE;
    const unsigned sum2 = (unsigned)((adler >> 16) & 0xffff) % ZQTX_ADLER_BASE;
    return libdeflate_adler32(sum1 | (sum2 << 16), buf, len);
  }
}

uLong ZEXPORT adler32(uLong adler, const Bytef *buf, uInt len) {
  return adler32_z(adler, buf, len);
}

/* Every 32-bit start is a CRC-32 state; zlib uses the low 32 bits of a wider one. */
uLong ZEXPORT crc32_z(uLong crc, const unsigned char FAR *buf, z_size_t len) {
  if (buf == Z_NULL || len < ZQTX_CRC32_LIBDEFLATE_FROM) return zqtx_zlib_crc32_z(crc, buf, len);
  return libdeflate_crc32((uint32_t)(crc & 0xffffffffUL), buf, len);
}

uLong ZEXPORT crc32(uLong crc, const unsigned char FAR *buf, uInt len) {
  return crc32_z(crc, buf, len);
}
