// SPDX-License-Identifier: MIT
// Which compilation of RasterImage's row loops runs. The image's own choice
// is the fastest this processor runs; tests choose the plain one too, so that
// both are checked on a processor that has BMI2.
#ifndef HAMON_IMAGE_ROW_LOOPS_H
#define HAMON_IMAGE_ROW_LOOPS_H

enum class RowLoops {
  kBest,   // the BMI2 loops where the processor has BMI2 (with AVX2 where it
           // has that too), else the plain ones
  kPlain,  // the loops built for any processor of the target
  kBmi2,   // the BMI2 loops without AVX2 where the processor has BMI2, else
           // the plain ones
};

// Whether this build and processor have the BMI2 loops, and AVX2 beside them.
bool bmi2RowLoopsSupported();
bool avx2RowLoopsSupported();
// Chooses the loops for every image from the next primitive on.
void chooseRowLoops(RowLoops loops);

#endif
