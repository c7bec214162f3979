// a report beside the rewriter
#include "reports/Render.h"
  #  include "rewriter/QueryMap.h"
