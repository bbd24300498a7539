# Benchmarks of the settings stores.
zenta_add_bench(bench_settings ${CMAKE_CURRENT_LIST_DIR}/SettingsBench.cpp LIBS zenta_settings)
