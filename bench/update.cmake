# The downloader's side of bench/download.sh (a plain program, not a Google Benchmark).
add_executable(download_bench DownloadBench.cpp)
target_link_libraries(download_bench PRIVATE zenta_update)
target_include_directories(download_bench PRIVATE ${PROJECT_SOURCE_DIR})
