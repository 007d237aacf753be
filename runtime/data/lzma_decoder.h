/* The LZMA block readers' decoder: the LZMA SDK's (LzmaDec.c), built into
   lzma_decoder.c and driven through its inner decoding loop, so that the
   SDK's own buffering of input (a look-ahead trial decode and a copy of the
   bytes at the end of each input chunk) is never linked. Its caller
   guarantees the input instead: see LzmaStepRun. C, as the SDK is. */
#ifndef QUOLVERA_LZMA_DECODER_H
#define QUOLVERA_LZMA_DECODER_H

#include <LzmaDec.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The most input bytes one step may read at p->buf, its last range
   normalisation included (the SDK's LZMA_REQUIRED_INPUT_MAX is 20 for one
   symbol), with room for the five bytes that start the range decoder. */
#define LZMA_STEP_INPUT 32

/* The results of LzmaStepRun. */
#define LZMA_STEP_ON 0
#define LZMA_STEP_END 1   /* the end mark was decoded, the range coder ended clean */
#define LZMA_STEP_BAD (-1) /* the data can be no stream's */

/* Sets up p (constructed, or used before) for a stream of these five
   property bytes: the probabilities and the dictionary, each allocated
   again only when its size changes, and the state of a stream's start, its
   range decoder started by the first LzmaStepRun. Returns SZ_OK, or an
   error for properties no stream has or memory that cannot be had. */
SRes LzmaStepStart(CLzmaDec *p, const Byte *properties, ISzAlloc *alloc);

/* Decodes into the dictionary, from p->dicPos up to limit, at least one
   byte (or the end mark), going on while p->buf < buf_limit. The caller
   makes sure that LZMA_STEP_INPUT bytes are there at p->buf, and at every
   position before buf_limit: the stream's own bytes, or zeros after its
   end (a stream that reads them is cut short, which the caller tells by
   p->buf). p->dicPos < limit <= p->dicBufSize. */
int LzmaStepRun(CLzmaDec *p, SizeT limit, const Byte *buf_limit);

/* Releases what LzmaStepStart allocated. */
void LzmaStepFree(CLzmaDec *p, ISzAlloc *alloc);

#ifdef __cplusplus
}
#endif

#endif
