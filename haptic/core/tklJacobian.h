// Small fixed-size matrix helpers of the device object.
#ifndef TKL_CORE_JACOBIAN_H
#define TKL_CORE_JACOBIAN_H

// Sets all 36 elements of a 6x6 matrix to 0.
void MAT6NULL(double m[6][6]);

// out = a x b for 3x3 row-major matrices. Every input element is read before
// the first output element is written, so out may be a or b.
void MATMULT(double out[3][3], const double a[3][3], const double b[3][3]);

#endif
