/* The LZMA SDK's encoder (LzmaEnc.c, compiled here rather than on its own)
   with one function more: LzmaEnc_MemEncodeChunk encodes a chunk of a stream
   that continues after data already coded by another encoder. Its match
   finder first takes in the nearer preceding bytes (the history) without
   coding them, so that matches reach back into them; bytes further back
   (the far history) are reached through a table of their 16-byte strings at
   every kFarStep-th position, whose match joins the match finder's when it
   is longer. The coder starts at the chunk's position in the stream, so that
   position bits agree with a decoder that kept its dictionary; the decoder
   resets its state (LzmaDec_InitDicAndState with initDic false, initState
   true) after each chunk's end mark. The SDK's own source is left
   untouched. */
#include "LzmaEnc.c"
#include "lzma_enc_chunk.h"

#include <string.h>

#define kFarStep 4
#define kFarTableBits 22
#define kFarMinLen 16

typedef struct
{
  Mf_GetMatches_Func getMatches; /* the match finder's own */
  const Byte *origin;            /* the stream's first content byte */
  const UInt32 *table;           /* 1 + the origin's offset of a string, or 0 */
} CFarMatches;

static _Thread_local const CFarMatches *g_far;

static UInt32 FarHash(const Byte *p)
{
  UInt64 a, b;
  memcpy(&a, p, 8);
  memcpy(&b, p + 8, 8);
  a = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
  return (UInt32)((a ^ (a >> 29)) >> (64 - kFarTableBits));
}

static UInt32 FarGetMatches(void *object, UInt32 *distances)
{
  CMatchFinder *mf = (CMatchFinder *)object;
  const CFarMatches *distant = g_far;
  const Byte *cur = mf->buffer;
  UInt32 avail = mf->streamPos - mf->pos;
  UInt32 numPairs = distant->getMatches(object, distances);
  UInt32 limit = avail < mf->matchMaxLen ? avail : mf->matchMaxLen;
  if (limit >= kFarMinLen)
  {
    UInt32 at = distant->table[FarHash(cur)];
    if (at != 0)
    {
      const Byte *candidate = distant->origin + (at - 1);
      UInt32 len = 0;
      while (len < limit && candidate[len] == cur[len])
        len++;
      if (len >= kFarMinLen && len > (numPairs ? distances[numPairs - 2] : 0))
      {
        distances[numPairs++] = len;
        distances[numPairs++] = (UInt32)(cur - candidate) - 1;
      }
    }
  }
  return numPairs;
}

SRes LzmaEnc_MemEncodeChunk(CLzmaEncHandle pp, Byte *dest, SizeT *destLen, const Byte *src, SizeT historyLen,
    SizeT srcLen, UInt64 position, SizeT farLen, ISzAlloc *alloc, ISzAlloc *allocBig)
{
  CLzmaEnc *p = (CLzmaEnc *)pp;
  CSeqOutStreamBuf outStream;
  CFarMatches distant;
  UInt32 *table = 0;
  SRes res;
  outStream.funcTable.Write = MyWrite;
  outStream.data = dest;
  outStream.rem = *destLen;
  outStream.overflow = False;
  p->writeEndMark = 1;
  p->rc.outStream = &outStream.funcTable;
  res = LzmaEnc_MemPrepare(pp, src - historyLen, historyLen + srcLen, 0, alloc, allocBig);
  if (res == SZ_OK && farLen != 0)
  {
    const Byte *start = src - historyLen - farLen;
    SizeT i;
    UInt32 reach = (UInt32)(farLen + historyLen + srcLen), slots;
    table = (UInt32 *)alloc->Alloc(alloc, sizeof(UInt32) << kFarTableBits);
    if (table == 0)
      res = SZ_ERROR_MEM;
    else
    {
      memset(table, 0, sizeof(UInt32) << kFarTableBits);
      for (i = 0; i < farLen; i += kFarStep)
        table[FarHash(start + i)] = (UInt32)(position - historyLen - farLen + i) + 1;
      distant.getMatches = p->matchFinder.GetMatches;
      distant.origin = src - position;
      distant.table = table;
      g_far = &distant;
      p->matchFinder.GetMatches = FarGetMatches;
      /* Distances up to the far history's start are priced. */
      for (slots = 0; slots < (UInt32)kDicLogSizeMaxCompress; slots++)
        if (reach <= ((UInt32)1 << slots))
          break;
      p->distTableSize = slots * 2;
      LzmaEnc_InitPrices(p);
    }
  }
  if (res == SZ_OK)
  {
    p->matchFinder.Init(p->matchFinderObj);
    p->needInit = 0;
    if (historyLen != 0)
      p->matchFinder.Skip(p->matchFinderObj, (UInt32)historyLen);
    p->nowPos64 = position;
    res = LzmaEnc_Encode2(p, 0);
  }
  if (table != 0)
    alloc->Free(alloc, table);
  *destLen -= outStream.rem;
  if (outStream.overflow)
    return SZ_ERROR_OUTPUT_EOF;
  return res;
}
