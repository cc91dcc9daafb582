#include "EngineHost.h"

CEngineHost::CEngineHost(CWnd*, HINSTANCE, const char*) {}

CEngineHost::~CEngineHost() {}
