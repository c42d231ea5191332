export * from "./bates";
export * from "./bates-ledger";
export * from "./packet-rows";
export * from "./packets";
export * from "./production-revisions";
export * from "./packet-preview";
export * from "./exhibits";
export * from "./page-map-lookup";
