# Benchmarks of the client check-in.
zenta_add_bench(bench_checkin ${CMAKE_CURRENT_LIST_DIR}/CheckInBench.cpp LIBS zenta_checkin)
