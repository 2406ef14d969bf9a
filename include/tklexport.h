/* Symbol export marker shared by the public headers of the SDK. */
#ifndef TKLEXPORT_H
#define TKLEXPORT_H

#if defined(__GNUC__)
#define TKL_API __attribute__((visibility("default")))
#else
#define TKL_API
#endif

#endif
