/* zlib's adler32, adler32_z, crc32 and crc32_z, answered by libdeflate's faster
 * code from the lengths on which it is faster, and by zlib's own code below them.
 * zlib's inflate, deflate and gzip code call these for every stream they check,
 * so its streams are checked faster, with the same results.
 *
 * Built twice: into the plug-in's zlib under zlib's own names, and for the tests
 * with zlib's Z_PREFIX (z_adler32, ...), beside the plain zlib they compare with. */
#include <stddef.h>

#include "libdeflate.h"
#include "zlib.h"

uLong ZEXPORT zqtx_zlib_adler32_z(uLong adler, const Bytef *buf, z_size_t len);
uLong ZEXPORT zqtx_zlib_crc32_z(uLong crc, const unsigned char FAR *buf, z_size_t len);

/* Measured with libdeflate 1.23 on x86-64 and i686 (gcc 12, each library at its
 * build flags, one checksum chained into the next as a stream's are, all 64 start
 * alignments): below 64 bytes libdeflate's Adler-32 runs a byte loop, 1.1 times as
 * fast as zlib's on x86-64 and 0.76 times on i686 at 63 bytes; from 64 on its vector
 * loop is 2.8 and 1.7 times as fast. Below 16 bytes both CRC-32s run the same byte
 * loop; at 16 libdeflate is 4.7 and 3.2 times as fast. */
#ifndef ZQTX_ADLER32_LIBDEFLATE_FROM
#define ZQTX_ADLER32_LIBDEFLATE_FROM 64
#endif
#ifndef ZQTX_CRC32_LIBDEFLATE_FROM
#define ZQTX_CRC32_LIBDEFLATE_FROM 16
#endif

#define ZQTX_ADLER_BASE 65521U /* the largest prime below 65,536 */

/* zlib leaves shorter results of invalid starts not fully reduced (see below). */
typedef char zqtx_adler32_cut_over_is_16_or_more[ZQTX_ADLER32_LIBDEFLATE_FROM >= 16 ? 1 : -1];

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
