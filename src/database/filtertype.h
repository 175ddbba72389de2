#pragma once

// Moved beside the sidebar model; this forwarding header goes once every includer names the new place.
#include "ui/mainwindow/filtertype.h"
