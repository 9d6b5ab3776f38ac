// The interface class library of the screens: values, growable containers,
// the tree view and the progress form.
//
// Its headers belong to the thread of the screen: not thread-safe, one thread
// (each says so).
#pragma once

#include "containers.h"
#include "form.h"
#include "progress.h"
#include "treeview.h"
#include "value.h"
