zenta_add_bench(store_bench StoreBench.cpp LIBS zenta_store)
