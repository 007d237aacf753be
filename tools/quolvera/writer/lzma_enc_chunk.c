/* The LZMA SDK's encoder (LzmaEnc.c, compiled here rather than on its own)
   with one function more: LzmaEnc_MemEncodeChunk encodes a chunk of a stream
   that continues after data already coded by another encoder. Its match
   finder first takes in the preceding bytes (the history) without coding
   them, so that matches reach back into them; the coder starts at the chunk's
   position in the stream, so that position bits agree with a decoder that
   kept its dictionary. The decoder resets its state (LzmaDec_InitDicAndState
   with initDic false, initState true) after each chunk's end mark. The SDK's
   own source is left untouched. */
#include "LzmaEnc.c"
#include "lzma_enc_chunk.h"

SRes LzmaEnc_MemEncodeChunk(CLzmaEncHandle pp, Byte *dest, SizeT *destLen, const Byte *src, SizeT historyLen,
    SizeT srcLen, UInt64 position, ISzAlloc *alloc, ISzAlloc *allocBig)
{
  CLzmaEnc *p = (CLzmaEnc *)pp;
  CSeqOutStreamBuf outStream;
  SRes res;
  outStream.funcTable.Write = MyWrite;
  outStream.data = dest;
  outStream.rem = *destLen;
  outStream.overflow = False;
  p->writeEndMark = 1;
  p->rc.outStream = &outStream.funcTable;
  res = LzmaEnc_MemPrepare(pp, src - historyLen, historyLen + srcLen, 0, alloc, allocBig);
  if (res == SZ_OK)
  {
    p->matchFinder.Init(p->matchFinderObj);
    p->needInit = 0;
    if (historyLen != 0)
      p->matchFinder.Skip(p->matchFinderObj, (UInt32)historyLen);
    p->nowPos64 = position;
    res = LzmaEnc_Encode2(p, 0);
  }
  *destLen -= outStream.rem;
  if (outStream.overflow)
    return SZ_ERROR_OUTPUT_EOF;
  return res;
}
