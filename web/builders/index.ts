export * from "./bates";
export * from "./bates-ledger";
