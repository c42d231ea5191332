export * from "./held-bytes";
export * from "./record";
export * from "./record-conversions";
export * from "./prep";
export * from "./folders";
