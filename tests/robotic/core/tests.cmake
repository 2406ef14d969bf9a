# The table of robotic operations checks itself against the public headers.
target_compile_definitions(concurrency_robotic_core PRIVATE TKR_PUBLIC_HEADERS="${PROJECT_SOURCE_DIR}/include")
