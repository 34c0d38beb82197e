# Stops the build with a clear message when the web interface has not been built.
if(NOT EXISTS "${INDEX}")
  message(FATAL_ERROR
    "The web interface is not built: ${INDEX} is missing.\n"
    "Build it first (bash scripts/build-web.sh, or npm ci && npm run build in web/), then build again.")
endif()
