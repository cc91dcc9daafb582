// The one application object; the framework's entry runs its InitInstance.
#include "LauncherApp.h"

CLauncherApp theApp;
