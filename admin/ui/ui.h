// The administrator's class layer: include this one header.
#pragma once

#include "actions.h"
#include "bars.h"
#include "core.h"
#include "dialogs.h"
#include "grid.h"
#include "ini.h"
#include "lists.h"
#include "pages.h"
#include "timer.h"
#include "widgets.h"
#include "window.h"
