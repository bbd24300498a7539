# Benchmarks of the diagnostics library (DevUtils).
zenta_add_bench(bench_devutils ${CMAKE_CURRENT_LIST_DIR}/DateTimeTextBench.cpp LIBS zenta_devutils)
zenta_add_bench(bench_diagnostics ${CMAKE_CURRENT_LIST_DIR}/ConstExpanderBench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogFacilityBench.cpp LIBS zenta_devutils)
