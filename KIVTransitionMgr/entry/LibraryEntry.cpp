// libKIVTransitionMgr.so is kivtrans_core linked whole; its version script keeps every symbol but
// CreateTransitionMgrInstance local. Static initialisation in the core units (the blend table,
// the plug-in loader's state) runs when the library is loaded; nothing else happens at load.
