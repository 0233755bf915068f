#include "common/exportframe.h"

namespace glanbox {

std::atomic<bool> bInitFuncCallFlag{false};

}  // namespace glanbox
