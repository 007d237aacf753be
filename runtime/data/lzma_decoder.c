/* The LZMA SDK's decoder (LzmaDec.c, from the source of Debian's lzma
   package), built here as part of this file so that its inner loop
   (LzmaDec_DecodeReal2, static there) can be called directly. The SDK's
   LzmaDec_DecodeToDic takes input in any pieces: it copies the last bytes of
   a piece into a buffer of its own and decodes a symbol twice at the end of
   each one (LzmaDec_TryDummy, 1.6 KB in the stub) to learn whether the bytes
   at hand hold it. The block readers keep LZMA_STEP_INPUT bytes ahead of the
   decoder instead (the stream's, or zeros after its end), so neither is
   needed and neither is linked.

   The SDK's external functions get names of their own here: the tool and the
   tests link the SDK's LzmaDec.c as well, for the encoder's side. */
#define LzmaDec_InitDicAndState QuolveraLzmaDec_InitDicAndState
#define LzmaDec_Init QuolveraLzmaDec_Init
#define LzmaDec_DecodeToDic QuolveraLzmaDec_DecodeToDic
#define LzmaDec_DecodeToBuf QuolveraLzmaDec_DecodeToBuf
#define LzmaDec_FreeProbs QuolveraLzmaDec_FreeProbs
#define LzmaDec_Free QuolveraLzmaDec_Free
#define LzmaProps_Decode QuolveraLzmaProps_Decode
#define LzmaDec_AllocateProbs QuolveraLzmaDec_AllocateProbs
#define LzmaDec_Allocate QuolveraLzmaDec_Allocate
#define LzmaDecode QuolveraLzmaDecode

#include <LzmaDec.c>

#include "lzma_decoder.h"

SRes LzmaStepStart(CLzmaDec *p, const Byte *properties, ISzAlloc *alloc)
{
  /* lc, lp and pb in one byte, (pb * 5 + lp) * 9 + lc, then the dictionary's
     size; the SDK's LzmaProps_Decode and LzmaDec_Allocate in fewer bytes. */
  unsigned d = properties[0];
  UInt32 dictionary = properties[1] | ((UInt32)properties[2] << 8) | ((UInt32)properties[3] << 16) |
                      ((UInt32)properties[4] << 24);
  UInt32 probabilities;
  if (d >= 9 * 5 * 5)
    return SZ_ERROR_UNSUPPORTED;
  p->prop.lc = d % 9;
  d /= 9;
  p->prop.pb = d / 5;
  p->prop.lp = d % 5;
  if (dictionary < LZMA_DIC_MIN)
    dictionary = LZMA_DIC_MIN;
  p->prop.dicSize = dictionary;
  probabilities = LzmaProps_GetNumProbs(&p->prop);
  /* A construct()ed decoder has no memory, and the sizes are not set yet. */
  if (!p->probs || !p->dic || p->numProbs != probabilities || p->dicBufSize != dictionary)
  {
    LzmaStepFree(p, alloc);
    p->probs = (CLzmaProb *)alloc->Alloc(alloc, probabilities * sizeof(CLzmaProb));
    p->dic = (Byte *)alloc->Alloc(alloc, dictionary);
    p->numProbs = probabilities;
    p->dicBufSize = dictionary;
    if (!p->probs || !p->dic)
      return SZ_ERROR_MEM;
  }
  LzmaDec_Init(p);
  return SZ_OK;
}

int LzmaStepRun(CLzmaDec *p, SizeT limit, const Byte *buf_limit)
{
  if (p->needFlush)
  {
    /* The range decoder's first five bytes: a zero, then its code. */
    if (p->buf[0] != 0)
      return LZMA_STEP_BAD;
    LzmaDec_InitRc(p, p->buf);
    p->buf += RC_INIT_SIZE;
  }
  if (p->needInitState)
    LzmaDec_InitStateReal(p);
  /* The rest of a match that the last step's limit cut, then symbols. */
  LzmaDec_WriteRem(p, limit);
  if (p->remainLen == 0 && p->dicPos < limit && LzmaDec_DecodeReal2(p, limit, buf_limit) != 0)
    return LZMA_STEP_BAD;
  if (p->remainLen != kMatchSpecLenStart)
    return LZMA_STEP_ON;
  return p->code == 0 ? LZMA_STEP_END : LZMA_STEP_BAD;
}

void LzmaStepFree(CLzmaDec *p, ISzAlloc *alloc)
{
  alloc->Free(alloc, p->probs);
  alloc->Free(alloc, p->dic);
  p->probs = 0;
  p->dic = 0;
}
