/* LzmaEnc_MemEncodeChunk (lzma_enc_chunk.c): one chunk of an LZMA stream,
   coded after historyLen bytes in front of src that an earlier chunk holds
   (src - historyLen must be readable), as content from stream position
   `position` on, ending with an end mark; the farLen bytes in front of the
   history are reached through a table of their strings. The handle's properties are set
   as for LzmaEnc_MemEncode. */
#ifndef QUOLVERA_LZMA_ENC_CHUNK_H
#define QUOLVERA_LZMA_ENC_CHUNK_H

#include "LzmaEnc.h"

#ifdef __cplusplus
extern "C" {
#endif

SRes LzmaEnc_MemEncodeChunk(CLzmaEncHandle p, Byte *dest, SizeT *destLen, const Byte *src, SizeT historyLen,
    SizeT srcLen, UInt64 position, SizeT farLen, ISzAlloc *alloc, ISzAlloc *allocBig);

#ifdef __cplusplus
}
#endif

#endif
