// Names an adapter kind above adapters/.
static void* kind = static_cast<CAdapterPelmora*>(nullptr);
