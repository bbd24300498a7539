# Benchmarks of the diagnostics library (DevUtils).
zenta_add_bench(bench_devutils ${CMAKE_CURRENT_LIST_DIR}/DateTimeTextBench.cpp LIBS zenta_devutils)
