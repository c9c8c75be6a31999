// SPDX-License-Identifier: MIT
// Which compilation of RasterImage's row loops runs. The image's own choice
// is the fastest this processor runs; tests choose the plain one too, so that
// both are checked on a processor that has BMI2.
#ifndef HAMON_IMAGE_ROW_LOOPS_H
#define HAMON_IMAGE_ROW_LOOPS_H

enum class RowLoops {
  kBest,   // the BMI2 loops where the processor has BMI2, else the plain ones
  kPlain,  // the loops built for any processor of the target
};

// Whether this build and processor have the BMI2 loops.
bool bmi2RowLoopsSupported();
// Chooses the loops for every image from the next primitive on.
void chooseRowLoops(RowLoops loops);

#endif
