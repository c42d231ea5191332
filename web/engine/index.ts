export * from "./limits";
export { cleanSingleLine, cutToLength, stripControlCharacters } from "./typed-text";
export * from "./images";
