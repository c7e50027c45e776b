#pragma once

// Between the shared half of the taskbar progress and its platform twins,
// which define TaskbarProgress::Platform, with the constructor and destructor
// that make and end it, and TaskbarProgress::send().

#include "taskbar_progress.h"
