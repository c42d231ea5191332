export * from "./bates";
export * from "./bates-ledger";
export * from "./packet-rows";
