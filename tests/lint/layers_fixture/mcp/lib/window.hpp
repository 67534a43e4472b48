// An MCP server header that reaches into the window, and one that reaches for documents.
#pragma once

#include "documents/naming.hpp"
#include "platform/gui/webview_shell.hpp"
#include "search/search.hpp"
