// The interface class library of the screens: values, growable containers,
// the tree view and the progress form.
#pragma once

#include "zorv/containers.h"
#include "zorv/form.h"
#include "zorv/progress.h"
#include "zorv/treeview.h"
#include "zorv/value.h"
