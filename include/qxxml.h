/* XML settings manager of the foundation (quorvex::XML::manager). */
#ifndef QXXML_H
#define QXXML_H

#include "tklexport.h"

#endif
